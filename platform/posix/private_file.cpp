// A new file only its owner may open, and whether others may open an existing one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/posix/native.h"

namespace platform {

std::FILE* createPrivateFile(const std::wstring& path, bool& exists, SysError& err) {
    exists = false;
    // Exclusive, no link followed; 0600 from the start (fchmod: the umask may only take away).
    const int fd = open(posix::native(path).c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        exists = errno == EEXIST;
        err = posix::errnoError();
        return nullptr;
    }
    if (fchmod(fd, 0600) != 0) {
        err = posix::errnoError();
        close(fd);
        unlink(posix::native(path).c_str());
        return nullptr;
    }
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        err = posix::errnoError();
        close(fd);
        unlink(posix::native(path).c_str());
    }
    return f;
}

bool othersMayOpen(const std::wstring& path, bool& shared, SysError& err) {
    struct stat st {};
    if (stat(posix::native(path).c_str(), &st) != 0) {
        err = posix::errnoError();
        return false;
    }
    shared = (st.st_mode & (S_IRWXG | S_IRWXO)) != 0;
    return true;
}

}  // namespace platform
