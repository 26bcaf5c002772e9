#pragma once
// Test double of the platform layer: any call can be made to fail, and the folders the layer
// reports can be redirected. Production code never calls these setters.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/system.h"

namespace platform::testing {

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
    acquireNamedLock,
    processIds,
    syncFile,       // flushing a file's content to the disk
    syncDirectory,  // flushing a folder's entries to the disk
    count_
};

struct Fault {
    Call call;
    // The fault applies when the path argument (either one for moves) contains this text;
    // empty matches every path.
    std::wstring pathContains;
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
void resetAll();

}  // namespace platform::testing
