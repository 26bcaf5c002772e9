#include "platform/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <new>

#include "platform/env.h"
#include "platform/os.h"
#include "platform/posix/native.h"
#include "platform/posix/posix_only.h"

namespace platform {

struct NamedLockObject {
    int fd = -1;
};

namespace {

constexpr const char kDefaultRuntimeDir[] = "/tmp";
constexpr const wchar_t kLockFileSuffix[] = L".lock";
// Longer names are cut: a file name has at most 255 bytes.
constexpr size_t kMaxLockNameChars = 200;

std::wstring runtimeDir() {
    // A relative value is invalid by the XDG rules and is ignored.
    if (auto v = getEnv("XDG_RUNTIME_DIR"); v && !v->empty() && v->front() == '/')
        return posix::wide(*v);
    return posix::wide(kDefaultRuntimeDir);
}

}  // namespace

std::wstring posix::namedLockPath(const std::wstring& name) {
    std::wstring file;
    for (wchar_t c : name) {
        if (file.size() >= kMaxLockNameChars)
            break;
        const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                           (c >= L'0' && c <= L'9') || c == L'.' || c == L'-';
        file.push_back(plain ? c : L'_');
    }
    std::wstring dir = runtimeDir();
    while (dir.size() > 1 && dir.back() == L'/')
        dir.pop_back();
    return dir + L"/" + file + kLockFileSuffix;
}

LockResult os::acquireNamedLock(const std::wstring& name, NamedLock& out, SysError* err) {
    out = nullptr;
    const std::wstring path = posix::namedLockPath(name);
    // Close-on-exec: a started program must not keep the lock alive after this process ends.
    int fd = open(posix::native(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (err)
            *err = posix::errnoError();
        return LockResult::failed;
    }
    int r;
    do {
        r = flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        const int e = errno;
        close(fd);
        if (e == EWOULDBLOCK)
            return LockResult::heldElsewhere;
        if (err)
            *err = posix::errnoError(e);
        return LockResult::failed;
    }
    NamedLockObject* lock = new (std::nothrow) NamedLockObject{fd};
    if (!lock) {
        close(fd);
        if (err)
            *err = posix::errnoError(ENOMEM);
        return LockResult::failed;
    }
    out = lock;
    return LockResult::acquired;
}

void releaseNamedLock(NamedLock lock) {
    if (!lock)
        return;
    // Closing the descriptor releases the lock. The file stays: removing it would let two
    // processes lock two different files of the same name.
    close(lock->fd);
    delete lock;
}

}  // namespace platform
