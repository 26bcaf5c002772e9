// The test double's fronts: each consults the injected faults and redirections, then forwards
// to the operating system's implementation (platform/os.h).
#include "platform/seam/platform_seam.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/env.h"
#include "platform/os.h"
#include "platform/process.h"
#include "platform/text.h"

namespace platform {
namespace {

using seam::Call;

struct State {
    std::mutex mutex;
    std::vector<seam::Fault> faults;
    std::optional<std::wstring> modulePath;
    std::array<std::optional<std::wstring>, 3> folders;
    std::optional<std::uint64_t> freeBytes;
    // Outer nullopt: no override; inner nullopt: unreadable.
    std::optional<std::optional<std::uint32_t>> volumeSerial;
    std::optional<bool> elevated;
    std::optional<SystemProxy> systemProxy;
    int systemProxyQueries = 0;
    std::optional<int> layoutDpi;
    int playerStarts = 0;
    // The path each open key was opened by, for matching faults of its values.
    std::map<RegistryKey, std::wstring> keyPaths;
};

// Built on first use, so the fronts work even when called during static initialisation.
State& state() {
    static State s;
    return s;
}

// An empty pattern matches every path. For calls with two paths, a hit in either one is enough.
bool matches(const seam::Fault& f, const std::wstring& path, const std::wstring* second) {
    if (f.pathContains.empty())
        return true;
    if (path.find(f.pathContains) != std::wstring::npos)
        return true;
    return second && second->find(f.pathContains) != std::wstring::npos;
}

// The fault a test injected for this call and path, if any (consumes one of its `times`).
std::optional<SysError> injectedFault(Call call, const std::wstring& path,
                                      const std::wstring* second = nullptr) {
    std::lock_guard lock(state().mutex);
    auto& faults = state().faults;
    // Faults are tried in the order of their injection, and the first match alone answers and is
    // used up.
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->call != call || !matches(*it, path, second))
            continue;
        SysError err;
        // A fault without a code of its own reports access denied, so the error does not carry a
        // zero code.
        err.code = it->code ? it->code : accessDeniedCode();
        err.text = "injected failure";
        // With times 2, the first match lowers it to 1 and the second to 0, which removes the
        // fault. A negative count is never lowered, so such a fault lasts until it is cleared. The
        // iterator is dead after the erase, hence the return right after it.
        if (it->times > 0 && --it->times == 0)
            faults.erase(it);
        return err;
    }
    return std::nullopt;
}

// Writes err only when a fault applies, so the caller can pass the same err on to the system call.
bool injected(Call call, const std::wstring& path, SysError& err,
              const std::wstring* second = nullptr) {
    if (auto f = injectedFault(call, path, second)) {
        err = *f;
        return true;
    }
    return false;
}

// Returns a copy made under the lock, so a setter running on another thread cannot change the
// value while the front uses it.
template <typename T>
T read(const T& field) {
    std::lock_guard lock(state().mutex);
    return field;
}

// Faults on values match the key's path plus the value name: value V of a key opened as A\B is
// matched as A\B\V. A key not opened through these fronts gives just \V.
std::wstring valuePath(RegistryKey key, const std::wstring& name) {
    std::lock_guard lock(state().mutex);
    auto it = state().keyPaths.find(key);
    return (it == state().keyPaths.end() ? std::wstring() : it->second) + L"\\" + name;
}

// The key path the system opens: below the test's own root when one is set.
std::wstring rootedKeyPath(const std::wstring& path) {
    const std::optional<std::wstring> root = getEnvWide(seam::kRegistryRootVariable);
    if (!root || root->empty())
        return path;
    // Leading backslashes are dropped so that joining does not double them: root R and path \A\B
    // give R\A\B.
    size_t start = 0;
    while (start < path.size() && path[start] == L'\\')
        ++start;
    return *root + L"\\" + path.substr(start);
}

// Keeps the path as the caller gave it, without the test's root. A handle value that turns up
// again for a new key overwrites the old path.
void rememberKey(RegistryKey key, const std::wstring& path) {
    std::lock_guard lock(state().mutex);
    state().keyPaths[key] = path;
}

}  // namespace

namespace seam {

void injectFault(const Fault& fault) {
    // A fault for zero calls fails nothing (it must not become a fault for every call).
    if (fault.times == 0)
        return;
    std::lock_guard lock(state().mutex);
    state().faults.push_back(fault);
}

void clearFaults() {
    std::lock_guard lock(state().mutex);
    state().faults.clear();
}

void setModulePath(std::optional<std::wstring> path) {
    std::lock_guard lock(state().mutex);
    state().modulePath = std::move(path);
}

void setSpecialFolder(SpecialFolder which, std::optional<std::wstring> path) {
    std::lock_guard lock(state().mutex);
    state().folders[static_cast<size_t>(which)] = std::move(path);
}

void setFreeBytes(std::optional<std::uint64_t> bytes) {
    std::lock_guard lock(state().mutex);
    state().freeBytes = bytes;
}

// Unreadable wins over a given serial. With neither, the override is removed and the real serial
// is read again.
void setVolumeSerial(std::optional<std::uint32_t> serial, bool unreadable) {
    std::lock_guard lock(state().mutex);
    if (unreadable)
        state().volumeSerial = std::optional<std::uint32_t>();
    else if (serial)
        state().volumeSerial = serial;
    else
        state().volumeSerial.reset();
}

void setElevated(std::optional<bool> elevated) {
    std::lock_guard lock(state().mutex);
    state().elevated = elevated;
}

void setSystemProxy(std::optional<SystemProxy> proxy) {
    std::lock_guard lock(state().mutex);
    state().systemProxy = std::move(proxy);
}

int systemProxyQueries() {
    std::lock_guard lock(state().mutex);
    return state().systemProxyQueries;
}

int playerStarts() {
    std::lock_guard lock(state().mutex);
    return state().playerStarts;
}

void setLayoutDpi(std::optional<int> dpi) {
    std::lock_guard lock(state().mutex);
    state().layoutDpi = dpi;
}

void resetAll() {
    std::lock_guard lock(state().mutex);
    state().faults.clear();
    state().modulePath.reset();
    for (auto& f : state().folders)
        f.reset();
    state().freeBytes.reset();
    state().volumeSerial.reset();
    state().elevated.reset();
    state().systemProxy.reset();
    state().systemProxyQueries = 0;
    state().layoutDpi.reset();
    state().playerStarts = 0;
}

}  // namespace seam

EntryKind entryKind(const std::wstring& path, SysError* err) {
    SysError e;
    if (injected(Call::entryKind, path, e)) {
        if (err)
            *err = e;
        return EntryKind::none;
    }
    return os::entryKind(path, err);
}
bool makeDirectory(const std::wstring& path, SysError& err) {
    return !injected(Call::makeDirectory, path, err) && os::makeDirectory(path, err);
}
bool removeEntry(const std::wstring& path, SysError& err) {
    return !injected(Call::removeEntry, path, err) && os::removeEntry(path, err);
}
bool removeTree(const std::wstring& path, SysError& err) {
    return !injected(Call::removeTree, path, err) && os::removeTree(path, err);
}
bool movePath(const std::wstring& from, const std::wstring& to, SysError& err) {
    return !injected(Call::movePath, from, err, &to) && os::movePath(from, to, err);
}
bool copyFileReplace(const std::wstring& from, const std::wstring& to, SysError& err) {
    return !injected(Call::copyFile, from, err, &to) && os::copyFileReplace(from, to, err);
}
bool syncStream(std::FILE* file, SysError& err) {
    return !injected(Call::syncStream, L"", err) && os::syncStream(file, err);
}
bool syncDirectory(const std::wstring& dir, SysError& err) {
    return !injected(Call::syncDirectory, dir, err) && os::syncDirectory(dir, err);
}
bool setCurrentDirectory(const std::wstring& path, SysError& err) {
    return !injected(Call::setCurrentDirectory, path, err) && os::setCurrentDirectory(path, err);
}
bool makeSymlink(const std::wstring& target, const std::wstring& link, SysError& err) {
    return !injected(Call::makeSymlink, link, err, &target) && os::makeSymlink(target, link, err);
}
bool listDirectory(const std::wstring& dir, std::vector<DirEntry>& out, SysError& err) {
    out.clear();
    return !injected(Call::listDirectory, dir, err) && os::listDirectory(dir, out, err);
}
std::optional<std::uint64_t> freeBytes(const std::wstring& dir) {
    SysError err;
    if (injected(Call::freeBytes, dir, err))
        return std::nullopt;
    if (auto o = read(state().freeBytes))
        return o;
    return os::freeBytes(dir);
}
std::FILE* openFile(const std::wstring& path, const char* mode, SysError* err) {
    SysError e;
    const bool writing = mode && (mode[0] == 'w' || mode[0] == 'a' || std::strchr(mode, '+'));
    if (injected(writing ? Call::openWrite : Call::openRead, path, e)) {
        if (err)
            *err = e;
        return nullptr;
    }
    return os::openFile(path, mode, err);
}
std::FILE* createNewFile(const std::wstring& path, bool& exists, SysError& err) {
    exists = false;
    if (injected(Call::openWrite, path, err))
        return nullptr;
    return os::createNewFile(path, exists, err);
}
bool setFileTime(const std::wstring& path, std::int64_t unixSeconds, SysError& err) {
    return !injected(Call::setFileTime, path, err) && os::setFileTime(path, unixSeconds, err);
}
bool setReadOnly(const std::wstring& path, bool readOnly, SysError& err) {
    return !injected(Call::setPermissions, path, err) && os::setReadOnly(path, readOnly, err);
}
bool setPermissions(const std::wstring& path, unsigned mode, SysError& err) {
    return !injected(Call::setPermissions, path, err) && os::setPermissions(path, mode, err);
}

bool setEnv(const std::wstring& name, const std::wstring* value) {
    // Returns only success or failure, so the code of an injected fault is lost here.
    return !injectedFault(Call::setEnv, name) && os::setEnv(name, value);
}

std::wstring modulePath() {
    if (auto o = read(state().modulePath))
        return *o;
    return os::modulePath();
}
std::wstring specialFolder(SpecialFolder which) {
    if (auto o = read(state().folders[static_cast<size_t>(which)]))
        return *o;
    return os::specialFolder(which);
}

SysError createGuid(Guid& out) {
    // There is no path to compare, so only a fault with an empty pattern can match.
    if (auto f = injectedFault(Call::createGuid, std::wstring()))
        return *f;
    return os::createGuid(out);
}
std::optional<std::uint32_t> systemVolumeSerial() {
    // A fixed answer, including the unreadable one, returns before the fault check and so leaves
    // the fault's count untouched.
    if (auto o = read(state().volumeSerial))
        return *o;
    if (injectedFault(Call::volumeSerial, std::wstring()))
        return std::nullopt;
    return os::systemVolumeSerial();
}

LibraryHandle loadLibrary(const std::wstring& name, SysError* err) {
    if (auto fault = injectedFault(Call::loadLibrary, name)) {
        if (err)
            *err = *fault;
        return nullptr;
    }
    return os::loadLibrary(name, err);
}

LockResult acquireNamedLock(const std::wstring& name, NamedLock& out, SysError* err) {
    out = nullptr;
    // Matched against the name the caller gave; the scope is added afterwards.
    if (auto fault = injectedFault(Call::acquireNamedLock, name)) {
        if (err)
            *err = *fault;
        return LockResult::failed;
    }
    const std::optional<std::wstring> scope = getEnvWide(seam::kLockScopeVariable);
    // The scope is put in front of the name, so that runs with different scopes do not wait for
    // each other's locks: scope T and name L ask for TL.
    return os::acquireNamedLock(scope && !scope->empty() ? *scope + name : name, out, err);
}

SystemProxy systemProxyFor(const std::string& url) {
    {
        std::lock_guard lock(state().mutex);
        ++state().systemProxyQueries;
        if (state().systemProxy)
            return *state().systemProxy;
    }
    return os::systemProxyFor(url);
}
SysError startProcess(const std::wstring& dir, const std::wstring& file,
                      const std::wstring& parameters, const std::wstring& verb) {
    if (auto fault = injectedFault(Call::startProcess, file))
        return *fault;
    return os::startProcess(dir, file, parameters, verb);
}
SysError startProcessAsPlayer(const std::wstring& dir, const std::wstring& file,
                              const std::wstring& parameters,
                              const std::vector<std::wstring>& carriedPrefixes) {
    {
        std::lock_guard lock(state().mutex);
        ++state().playerStarts;
    }
    if (auto fault = injectedFault(Call::startProcessAsPlayer, file))
        return *fault;
    return os::startProcessAsPlayer(dir, file, parameters, carriedPrefixes);
}
bool processIds(std::size_t maxCount, std::vector<std::uint32_t>& out) {
    out.clear();
    return !injectedFault(Call::processIds, std::wstring()) && os::processIds(maxCount, out);
}
bool isProcessElevated() {
    if (auto o = read(state().elevated))
        return *o;
    return os::isProcessElevated();
}

// Uses the same call kind as startProcess, so one fault can hit either. On failure child_ keeps
// its previous value.
bool ChildProcess::start(const std::wstring& file, const std::vector<std::wstring>& args,
                         const Environment& env, SysError* err) {
    if (auto fault = injectedFault(Call::startProcess, file)) {
        if (err)
            *err = *fault;
        return false;
    }
    ChildProcessObject* child = os::startChildProcess(child_, file, args, env, err);
    if (!child)
        return false;
    child_ = child;
    return true;
}

SysError openRegistryKey(const std::wstring& path, RegistryKey& key) {
    key = nullptr;
    if (auto f = injectedFault(Call::openRegistryKey, path))
        return *f;
    // The system opens the key below the test's root, but the unrooted path is remembered, so
    // faults on values are written with the paths callers use.
    SysError err = os::openRegistryKey(rootedKeyPath(path), key);
    if (key)
        rememberKey(key, path);
    return err;
}
SysError createRegistryKey(const std::wstring& path, RegistryKey& key) {
    key = nullptr;
    if (auto f = injectedFault(Call::createRegistryKey, path))
        return *f;
    SysError err = os::createRegistryKey(rootedKeyPath(path), key);
    // Only a key that was really opened is remembered; a failed call leaves it null.
    if (key)
        rememberKey(key, path);
    return err;
}
SysError queryRegistryValue(RegistryKey key, const std::wstring& name, RegistryValueInfo& info) {
    // Info is reset before the fault check, so a failing call does not leave the type or size of
    // an earlier value.
    info = RegistryValueInfo{};
    if (auto f = injectedFault(Call::queryRegistryValue, valuePath(key, name)))
        return *f;
    return os::queryRegistryValue(key, name, info);
}
SysError readRegistryValue(RegistryKey key, const std::wstring& name, std::size_t capacity,
                           RegistryValueInfo& info, std::string& data) {
    info = RegistryValueInfo{};
    data.clear();
    if (auto f = injectedFault(Call::readRegistryValue, valuePath(key, name)))
        return *f;
    return os::readRegistryValue(key, name, capacity, info, data);
}
SysError writeRegistryValue(RegistryKey key, const std::wstring& name, unsigned long type,
                            const std::string& bytes) {
    // The fault comes before any write, so the stored value stays as it was.
    if (auto f = injectedFault(Call::writeRegistryValue, valuePath(key, name)))
        return *f;
    return os::writeRegistryValue(key, name, type, bytes);
}

WindowHandle createWindow(const std::string& className) {
    if (injectedFault(Call::createWindow, wideFromUtf8(className)))
        return kNoWindow;
    return os::createWindow(className);
}
int layoutDpi(WindowHandle window) {
    if (auto o = read(state().layoutDpi))
        return *o;
    return os::layoutDpi(window);
}

}  // namespace platform
