#pragma once
// Test double of the platform layer, linked into test binaries in place of the product's
// fronts (platform/fronts.cpp): any facility call can be made to fail, and the folders and
// machine facts the layer reports can be fixed. Never linked into the shipped program.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/proxy.h"
#include "platform/system.h"

namespace platform::seam {

enum class Call {
    entryKind,
    makeDirectory,
    removeEntry,
    removeTree,
    movePath,
    copyFile,
    setCurrentDirectory,
    makeSymlink,
    listDirectory,
    freeBytes,
    openRead,
    openWrite,
    setFileTime,
    setPermissions,
    setEnv,
    loadLibrary,
    createWindow,
    openRegistryKey,
    createRegistryKey,
    queryRegistryValue,
    readRegistryValue,
    writeRegistryValue,
    createGuid,
    volumeSerial,
    startProcess,
    startProcessAsPlayer,
    acquireNamedLock,
    processIds,
    syncStream,     // flushing a written file's content to the disk (no path: match all)
    syncDirectory,  // flushing a folder's entries to the disk
    count_
};

struct Fault {
    Call call;
    // The fault applies when the path argument (either one for moves and links; the key path
    // and value name joined by a backslash for registry values; the lock name; the class
    // name of a window) contains this text; empty matches every call.
    std::wstring pathContains = {};
    // Error code to report; 0 picks the access-denied code of the platform.
    long code = 0;
    // How many calls fail; negative: every call until cleared.
    int times = -1;
};

void injectFault(const Fault& fault);
void clearFaults();

void setModulePath(std::optional<std::wstring> path);
void setSpecialFolder(SpecialFolder which, std::optional<std::wstring> path);
void setFreeBytes(std::optional<std::uint64_t> bytes);
// The serial systemVolumeSerial() reports; `unreadable` makes it report none.
void setVolumeSerial(std::optional<std::uint32_t> serial, bool unreadable = false);
// What isProcessElevated() answers; nullopt: the real answer.
void setElevated(std::optional<bool> elevated);
// What systemProxyFor() answers for every URL; nullopt: the system's answer.
void setSystemProxy(std::optional<SystemProxy> proxy);
// How many times systemProxyFor() was called since the last reset.
int systemProxyQueries();
// How many times startProcessAsPlayer() was called since the last reset.
int playerStarts();
// What layoutDpi() answers for every window; nullopt: the system's answer.
void setLayoutDpi(std::optional<int> dpi);
// The variable that puts every registry key the layer opens below a key of the current user's
// root: the value is that key's path (e.g. "Software\\LauncherTests\\run-1"), so that a test
// (and the processes it starts, which inherit it) has a registry of its own. Unset or empty:
// the real root.
inline constexpr const wchar_t kRegistryRootVariable[] = L"LAUNCHER_TEST_REGISTRY_ROOT";
// The variable that makes the named locks of a test its own: its value is put before every
// lock name the layer is given (the POSIX locks live in XDG_RUNTIME_DIR, which tests move,
// the Windows mutexes are named for the whole session). Unset or empty: the names as given.
inline constexpr const wchar_t kLockScopeVariable[] = L"LAUNCHER_TEST_LOCK_SCOPE";
// Clears every fault and redirection.
void resetAll();

}  // namespace platform::seam
