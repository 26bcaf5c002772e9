#include "platform/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

constexpr const wchar_t kLockFileSuffix[] = L".lock";
// The folder of the user's locks when there is no usable runtime folder.
constexpr const char kPrivateLockFolder[] = "launcher-locks";
constexpr const char kCacheFallback[] = ".cache";
// Longer names are cut: a file name has at most 255 bytes.
constexpr size_t kMaxLockNameChars = 200;

// A folder of this user that no one else can write: nobody can put a file of theirs in it or
// take the name of a lock away.
bool isPrivateFolder(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string absoluteEnv(const char* name) {
    // A relative value is invalid by the XDG rules and is ignored.
    if (auto v = getEnv(name); v && !v->empty() && v->front() == '/')
        return *v;
    return std::string();
}

std::string withoutTrailingSlashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

// Creates `dir` and its missing parents, each new one 0700.
void makeFolders(const std::string& dir) {
    for (size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1))
        mkdir(dir.substr(0, at).c_str(), 0700);
    mkdir(dir.c_str(), 0700);
}

std::string lockFolder() {
    const std::string runtime = withoutTrailingSlashes(absoluteEnv("XDG_RUNTIME_DIR"));
    struct stat st;
    if (!runtime.empty() && stat(runtime.c_str(), &st) == 0 && isPrivateFolder(st))
        return runtime;
    std::string cache = absoluteEnv("XDG_CACHE_HOME");
    if (cache.empty()) {
        const std::string home = absoluteEnv("HOME");
        if (home.empty())
            return std::string();
        cache = withoutTrailingSlashes(home) + "/" + kCacheFallback;
    }
    const std::string folder = withoutTrailingSlashes(cache) + "/" + kPrivateLockFolder;
    makeFolders(folder);
    // Not followed: a link put there would lead the lock somewhere else.
    if (lstat(folder.c_str(), &st) != 0 || !isPrivateFolder(st))
        return std::string();
    return folder;
}

// Opens (creating) the lock file at `path` and takes its lock without waiting.
LockResult lockFile(const std::wstring& path, mode_t mode, bool readOnlyFallback, NamedLock& out,
                    SysError* err) {
    out = nullptr;
    if (path.empty()) {
        if (err)
            *err = posix::errnoError(EACCES);
        return LockResult::failed;
    }
    const std::string file = posix::native(path);
    // Close-on-exec: a started program must not keep the lock alive after this process ends.
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    // Another user's lock file may be read-only for this one; a lock needs no write access.
    if (fd < 0 && readOnlyFallback && errno == EACCES)
        fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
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

}  // namespace

std::wstring posix::namedLockPath(const std::wstring& name) {
    const std::string folder = lockFolder();
    if (folder.empty())
        return std::wstring();
    std::wstring file;
    for (wchar_t c : name) {
        if (file.size() >= kMaxLockNameChars)
            break;
        const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                           (c >= L'0' && c <= L'9') || c == L'.' || c == L'-';
        file.push_back(plain ? c : L'_');
    }
    return posix::wide(folder) + L"/" + file + kLockFileSuffix;
}

LockResult os::acquireNamedLock(const std::wstring& name, NamedLock& out, SysError* err) {
    return lockFile(posix::namedLockPath(name), 0600, false, out, err);
}

LockResult acquireInstallationLock(const std::wstring& path, NamedLock& out, SysError* err) {
    // Readable by everyone: a launcher of another user of the installation shares the lock.
    return lockFile(path, 0644, true, out, err);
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
