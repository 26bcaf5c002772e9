#include "platform/lock.h"

#include <windows.h>

#include <new>

#include "platform/os.h"
#include "platform/win32/native.h"

namespace platform {

struct NamedLockObject {
    HANDLE mutex = nullptr;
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
    NamedLockObject* lock = new (std::nothrow) NamedLockObject{mutex.get()};
    if (!lock) {
        if (err)
            *err = win32::lastError(ERROR_NOT_ENOUGH_MEMORY);
        return LockResult::failed;
    }
    mutex.release();
    out = lock;
    return LockResult::acquired;
}

void releaseNamedLock(NamedLock lock) {
    if (!lock)
        return;
    ReleaseMutex(lock->mutex);
    CloseHandle(lock->mutex);
    delete lock;
}

}  // namespace platform
