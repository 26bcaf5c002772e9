// The product's fronts of the facility calls: each forwards to the operating system's own
// implementation. Test binaries link the test double (platform/seam/) in place of this file.
#include "platform/env.h"
#include "platform/os.h"
#include "platform/process.h"

namespace platform {

// The os:: qualifier matters in these forwarding calls: inside namespace platform the plain name
// would find the front itself and recurse without end. The default `err = nullptr` stands only in
// the public header, so a caller's omitted argument arrives here as a plain null and is passed on
// as such.
EntryKind entryKind(const std::wstring& path, SysError* err) {
    return os::entryKind(path, err);
}
bool makeDirectory(const std::wstring& path, SysError& err) {
    return os::makeDirectory(path, err);
}
bool removeEntry(const std::wstring& path, SysError& err) {
    return os::removeEntry(path, err);
}
bool removeTree(const std::wstring& path, SysError& err) {
    return os::removeTree(path, err);
}
// commitFile calls movePath by its plain name, so its replace step runs through this front; a
// change of behaviour here also changes how files are committed.
bool movePath(const std::wstring& from, const std::wstring& to, SysError& err) {
    return os::movePath(from, to, err);
}
bool copyFileReplace(const std::wstring& from, const std::wstring& to, SysError& err) {
    return os::copyFileReplace(from, to, err);
}
bool syncStream(std::FILE* file, SysError& err) {
    return os::syncStream(file, err);
}
// commitFile calls this after its move and drops the result, so a failure reported here does not
// fail the commit.
bool syncDirectory(const std::wstring& dir, SysError& err) {
    return os::syncDirectory(dir, err);
}
bool setCurrentDirectory(const std::wstring& path, SysError& err) {
    return os::setCurrentDirectory(path, err);
}
bool makeSymlink(const std::wstring& target, const std::wstring& link, SysError& err) {
    return os::makeSymlink(target, link, err);
}
bool listDirectory(const std::wstring& dir, std::vector<DirEntry>& out, SysError& err) {
    return os::listDirectory(dir, out, err);
}
std::optional<std::uint64_t> freeBytes(const std::wstring& dir) {
    return os::freeBytes(dir);
}
std::FILE* openFile(const std::wstring& path, const char* mode, SysError* err) {
    return os::openFile(path, mode, err);
}
// A null result has two meanings, told apart by `exists`: true when the path is already taken,
// false for another failure, which `err` describes.
std::FILE* createNewFile(const std::wstring& path, bool& exists, SysError& err) {
    return os::createNewFile(path, exists, err);
}
bool setFileTime(const std::wstring& path, std::int64_t unixSeconds, SysError& err) {
    return os::setFileTime(path, unixSeconds, err);
}
bool setReadOnly(const std::wstring& path, bool readOnly, SysError& err) {
    return os::setReadOnly(path, readOnly, err);
}
bool setPermissions(const std::wstring& path, unsigned mode, SysError& err) {
    return os::setPermissions(path, mode, err);
}

// The pointer is handed on without being read: null is a request to remove the variable, so it
// must not be dereferenced here.
bool setEnv(const std::wstring& name, const std::wstring* value) {
    return os::setEnv(name, value);
}

std::wstring modulePath() {
    return os::modulePath();
}
std::wstring specialFolder(SpecialFolder which) {
    return os::specialFolder(which);
}

// Success is a SysError with code 0, the reverse sense of the bool fronts: failed() returning true
// is the error case.
SysError createGuid(Guid& out) {
    return os::createGuid(out);
}
std::optional<std::uint32_t> systemVolumeSerial() {
    return os::systemVolumeSerial();
}

LibraryHandle loadLibrary(const std::wstring& name, SysError* err) {
    return os::loadLibrary(name, err);
}

// There are three outcomes, not two: `out` holds a lock only for `acquired`, and that lock is
// given back through releaseNamedLock.
LockResult acquireNamedLock(const std::wstring& name, NamedLock& out, SysError* err) {
    return os::acquireNamedLock(name, out, err);
}

SystemProxy systemProxyFor(const std::string& url) {
    return os::systemProxyFor(url);
}
SysError startProcessAsPlayer(const std::wstring& dir, const std::wstring& file,
                              const std::wstring& parameters,
                              const std::vector<std::wstring>& carriedPrefixes) {
    return os::startProcessAsPlayer(dir, file, parameters, carriedPrefixes);
}
SysError startProcess(const std::wstring& dir, const std::wstring& file,
                      const std::wstring& parameters, const std::wstring& verb) {
    return os::startProcess(dir, file, parameters, verb);
}
bool processIds(std::size_t maxCount, std::vector<std::uint32_t>& out) {
    return os::processIds(maxCount, out);
}
bool isProcessElevated() {
    return os::isProcessElevated();
}

// More than a forward: the child object belongs to this ChildProcess. The current child_ is passed
// along so that the implementation can refuse to start a second child while one is owned.
bool ChildProcess::start(const std::wstring& file, const std::vector<std::wstring>& args,
                         const Environment& env, SysError* err) {
    ChildProcessObject* child = os::startChildProcess(child_, file, args, env, err);
    // Null stands for a failed start and for a child already owned. child_ is left alone in both
    // cases, so a second start on an object that holds a child returns false and the first child
    // stays held.
    if (!child)
        return false;
    // Reached only when child_ was null before the call, so no earlier child is overwritten and
    // lost.
    child_ = child;
    return true;
}

SysError openRegistryKey(const std::wstring& path, RegistryKey& key) {
    return os::openRegistryKey(path, key);
}
SysError createRegistryKey(const std::wstring& path, RegistryKey& key) {
    return os::createRegistryKey(path, key);
}
SysError queryRegistryValue(RegistryKey key, const std::wstring& name, RegistryValueInfo& info) {
    return os::queryRegistryValue(key, name, info);
}
SysError readRegistryValue(RegistryKey key, const std::wstring& name, std::size_t capacity,
                           RegistryValueInfo& info, std::string& data) {
    return os::readRegistryValue(key, name, capacity, info, data);
}
SysError writeRegistryValue(RegistryKey key, const std::wstring& name, unsigned long type,
                            const std::string& bytes) {
    return os::writeRegistryValue(key, name, type, bytes);
}

WindowHandle createWindow(const std::string& className) {
    return os::createWindow(className);
}
int layoutDpi(WindowHandle window) {
    return os::layoutDpi(window);
}

}  // namespace platform
