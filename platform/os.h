#pragma once
// Inside the platform layer: the operating system's own implementation of the facility calls
// that have a front. Every OS folder (posix/, win32/) defines these; the product's fronts
// (platform/fronts.cpp) forward to them one to one, and the test double (platform/seam/)
// forwards to them after consulting its faults and redirections. Nothing outside platform/
// includes this header. Each function keeps the contract of the front of the same name.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/identity.h"
#include "platform/library.h"
#include "platform/lock.h"
#include "platform/proxy.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/window.h"

namespace platform::os {

// files.h
EntryKind entryKind(const std::wstring& path, SysError* err);
bool makeDirectory(const std::wstring& path, SysError& err);
bool removeEntry(const std::wstring& path, SysError& err);
bool removeTree(const std::wstring& path, SysError& err);
bool movePath(const std::wstring& from, const std::wstring& to, SysError& err);
bool copyFileReplace(const std::wstring& from, const std::wstring& to, SysError& err);
bool syncStream(std::FILE* file, SysError& err);
bool syncDirectory(const std::wstring& dir, SysError& err);
bool setCurrentDirectory(const std::wstring& path, SysError& err);
bool makeSymlink(const std::wstring& target, const std::wstring& link, SysError& err);
bool listDirectory(const std::wstring& dir, std::vector<DirEntry>& out, SysError& err);
std::optional<std::uint64_t> freeBytes(const std::wstring& dir);
std::FILE* openFile(const std::wstring& path, const char* mode, SysError* err);
std::FILE* createNewFile(const std::wstring& path, bool& exists, SysError& err);
bool setFileTime(const std::wstring& path, std::int64_t unixSeconds, SysError& err);
bool setReadOnly(const std::wstring& path, bool readOnly, SysError& err);
bool setPermissions(const std::wstring& path, unsigned mode, SysError& err);

// env.h
bool setEnv(const std::wstring& name, const std::wstring* value);

// system.h
std::wstring modulePath();
std::wstring specialFolder(SpecialFolder which);

// identity.h
SysError createGuid(Guid& out);
std::optional<std::uint32_t> systemVolumeSerial();

// library.h
LibraryHandle loadLibrary(const std::wstring& name, SysError* err);

// lock.h
LockResult acquireNamedLock(const std::wstring& name, NamedLock& out, SysError* err);

// proxy.h
SystemProxy systemProxyFor(const std::string& url);

// process.h
SysError startProcess(const std::wstring& dir, const std::wstring& file,
                      const std::wstring& parameters, const std::wstring& verb);
SysError startProcessAsPlayer(const std::wstring& dir, const std::wstring& file,
                              const std::wstring& parameters,
                              const std::vector<std::wstring>& carriedPrefixes);
bool processIds(std::size_t maxCount, std::vector<std::uint32_t>& out);
bool isProcessElevated();

// child_process.h: a new child, or null (with err) when it could not be started or `owned`
// is not null (a child is already owned).
ChildProcessObject* startChildProcess(const ChildProcessObject* owned, const std::wstring& file,
                                      const std::vector<std::wstring>& args,
                                      const ChildProcess::Environment& env, SysError* err);

// registry.h
SysError openRegistryKey(const std::wstring& path, RegistryKey& key);
SysError createRegistryKey(const std::wstring& path, RegistryKey& key);
SysError queryRegistryValue(RegistryKey key, const std::wstring& name, RegistryValueInfo& info);
SysError readRegistryValue(RegistryKey key, const std::wstring& name, std::size_t capacity,
                           RegistryValueInfo& info, std::string& data);
SysError writeRegistryValue(RegistryKey key, const std::wstring& name, unsigned long type,
                            const std::string& bytes);

// window.h
WindowHandle createWindow(const std::string& className);
int layoutDpi(WindowHandle window);

}  // namespace platform::os
