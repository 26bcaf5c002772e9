#include "platform/lock.h"

#include <windows.h>

#include <new>

#include "platform/os.h"
#include "platform/win32/native.h"

namespace platform {

// A held lock: a mutex of the session, or a file with a byte range locked.
struct NamedLockObject {
    HANDLE handle = nullptr;
    bool mutex = true;
};

namespace {

// Kernel object names are at most MAX_PATH characters.
constexpr size_t kMaxLockNameChars = 200;

bool namespacePrefix(const std::wstring& name, size_t& length) {
    for (const wchar_t* prefix : {L"Local\\", L"Global\\"}) {
        const std::wstring p = prefix;
        if (name.compare(0, p.size(), p) == 0) {
            length = p.size();
            return true;
        }
    }
    return false;
}

// The kernel object name of the lock: a backslash only separates a namespace prefix
// ("Local\", "Global\"); anywhere else it is replaced.
std::wstring objectName(const std::wstring& name) {
    size_t keep = 0;
    namespacePrefix(name, keep);
    std::wstring out = name.substr(0, keep);
    for (size_t i = keep; i < name.size() && out.size() < kMaxLockNameChars; ++i)
        out.push_back(name[i] == L'\\' ? L'_' : name[i]);
    return out;
}

}  // namespace

LockResult os::acquireNamedLock(const std::wstring& name, NamedLock& out, SysError* err) {
    out = nullptr;
    // Initially owned: the lock existed before exactly when the system reports that the
    // object existed. The handle is not inherited by processes this one starts.
    win32::UniqueHandle mutex(CreateMutexW(nullptr, TRUE, objectName(name).c_str()));
    const DWORD code = GetLastError();
    if (!mutex.valid()) {
        if (code == ERROR_ACCESS_DENIED)
            return LockResult::heldElsewhere;  // created by another user's session
        if (err)
            *err = win32::lastError(code);
        return LockResult::failed;
    }
    if (code == ERROR_ALREADY_EXISTS)
        return LockResult::heldElsewhere;
    NamedLockObject* lock = new (std::nothrow) NamedLockObject{mutex.get(), true};
    if (!lock) {
        if (err)
            *err = win32::lastError(ERROR_NOT_ENOUGH_MEMORY);
        return LockResult::failed;
    }
    mutex.release();
    out = lock;
    return LockResult::acquired;
}

LockResult acquireInstallationLock(const std::wstring& path, NamedLock& out, SysError* err) {
    out = nullptr;
    // Shared for reading and writing, so that the file itself stays usable; the lock is the
    // first byte, which the system releases when the process ends. Not inherited.
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const std::wstring native = win32::filePath(path);
    win32::UniqueHandle file(CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE, kShare,
                                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A read-only lock file (or one another user may only let this one read) still locks:
    // LockFileEx needs read or write access, not both.
    if (!file.valid() && GetLastError() == ERROR_ACCESS_DENIED)
        file.reset(CreateFileW(native.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        if (err)
            *err = win32::lastError();
        return LockResult::failed;
    }
    OVERLAPPED at{};
    if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &at)) {
        const DWORD code = GetLastError();
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
            return LockResult::heldElsewhere;
        if (err)
            *err = win32::lastError(code);
        return LockResult::failed;
    }
    NamedLockObject* lock = new (std::nothrow) NamedLockObject{file.get(), false};
    if (!lock) {
        if (err)
            *err = win32::lastError(ERROR_NOT_ENOUGH_MEMORY);
        return LockResult::failed;
    }
    file.release();
    out = lock;
    return LockResult::acquired;
}

void releaseNamedLock(NamedLock lock) {
    if (!lock)
        return;
    if (lock->mutex)
        ReleaseMutex(lock->handle);
    CloseHandle(lock->handle);
    delete lock;
}

}  // namespace platform
