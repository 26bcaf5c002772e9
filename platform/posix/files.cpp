/*
 * Carries out the file calls on POSIX: the os:: functions serve the fronts, while others such as
 * fileStamp and truncateStream are called directly. Wide paths go through native() on the way in,
 * and names read from the system come back through posix::wide(). Error codes travel in errno, so
 * it is saved or turned into a SysError before a clean-up call can overwrite it. A move between
 * file systems is built from copyBytes, syncPath and a second rename. Calls that need the file's
 * real content or size flush the stdio buffer before they touch the descriptor.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <memory>

#include "platform/os.h"
#include "platform/posix/native.h"

namespace platform {
using posix::errnoError;
using posix::native;

namespace {

// Appended to the destination's full path, so the temporary copy lies in the same folder:
// "/b/save.dat" is first written as "/b/save.dat.xdev-part".
constexpr const char kCrossDeviceSuffix[] = ".xdev-part";
constexpr size_t kMaxLinkTargetBytes = 4096;

// Judges whatever the caller's stat call filled in. Callers here pass the result of stat, not
// lstat, so links are already resolved; devices, sockets and pipes end up as `other`.
EntryKind kindOf(const struct stat& st) {
    if (S_ISDIR(st.st_mode))
        return EntryKind::directory;
    if (S_ISREG(st.st_mode))
        return EntryKind::file;
    return EntryKind::other;
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Closes the descriptor on every way out of a scope; -1 means there is nothing to close. It must
// not be copied, as both copies would close the same number.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0)
            close(fd);
    }
};

// Copies content in place into `to`. The source's permission bits apply only if `to` is created
// here, and then less the umask; an existing destination keeps its own.
bool copyBytes(const std::string& from, const std::string& to, SysError& err) {
    FdCloser in{open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0)
        return err = errnoError(), false;
    struct stat st;
    if (fstat(in.fd, &st) != 0)
        return err = errnoError(), false;
    // Not truncated on open: a copy onto the source itself must fail, not empty the file.
    FdCloser out{open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, st.st_mode & 07777)};
    if (out.fd < 0)
        return err = errnoError(), false;
    struct stat outSt;
    if (fstat(out.fd, &outSt) != 0)
        return err = errnoError(), false;
    // Device and inode together identify a file, so this also catches a hard link or another
    // spelling of the same path. It has to come before ftruncate, which would empty the source.
    if (outSt.st_dev == st.st_dev && outSt.st_ino == st.st_ino)
        return err = errnoError(EINVAL), false;
    if (ftruncate(out.fd, 0) != 0)
        return err = errnoError(), false;
    static constexpr size_t kChunk = 1 << 20;
    std::unique_ptr<char[]> buf(new char[kChunk]);
    for (;;) {
        ssize_t n = read(in.fd, buf.get(), kChunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return err = errnoError(), false;
        }
        if (n == 0)
            break;
        // write may take fewer bytes than asked: with n = 1000 and a first result of 600, off
        // becomes 600 and the next round writes the remaining 400.
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(out.fd, buf.get() + off, n - off);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return err = errnoError(), false;
            }
            off += w;
        }
    }
    // Closed by hand because some file systems report a write error only at close. Setting fd to
    // -1 afterwards keeps the destructor from closing a number that another thread may have been
    // given since.
    if (close(out.fd) != 0) {
        out.fd = -1;
        return err = errnoError(), false;
    }
    out.fd = -1;
    return true;
}

// Flushes a file's content (or a folder's entries) to the disk.
bool syncPath(const std::string& path, bool directory, SysError& err) {
    // O_DIRECTORY makes the open fail when a folder was expected and something else is there.
    FdCloser fd{open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC)};
    if (fd.fd < 0)
        return err = errnoError(), false;
    if (fsync(fd.fd) != 0)
        return err = errnoError(), false;
    return true;
}

// Works depth first, since rmdir takes only an empty folder. lstat keeps a link to a folder from
// being entered: the link itself is unlinked. ENOENT counts as success throughout, so a missing
// path, or an entry that another process removed meanwhile, is no error. The first other failure
// stops the walk and leaves the rest in place.
bool removeTreeNative(const std::string& path, SysError& err) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        return err = errnoError(), false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
            return err = errnoError(), false;
        return true;
    }
    DirPtr dir(opendir(path.c_str()));
    if (!dir)
        return err = errnoError(), false;
    while (dirent* e = readdir(dir.get())) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        if (!removeTreeNative(path + "/" + name, err))
            return false;
    }
    dir.reset();
    if (rmdir(path.c_str()) != 0 && errno != ENOENT)
        return err = errnoError(), false;
    return true;
}

}  // namespace

EntryKind os::entryKind(const std::wstring& path, SysError* err) {
    struct stat st;
    std::string p = native(path);
    if (stat(p.c_str(), &st) == 0)
        return kindOf(st);
    // Saved because the lstat below may replace errno, and the reason wanted is that of the stat
    // that followed the link.
    int saved = errno;
    if (lstat(p.c_str(), &st) == 0)
        return EntryKind::other;  // dangling link
    // A missing name, or a path that runs through a plain file (ENOTDIR), is an ordinary "nothing
    // there" and leaves err untouched; other codes, such as a denied folder, are reported along
    // with `none`.
    if (err && saved != ENOENT && saved != ENOTDIR)
        *err = errnoError(saved);
    return EntryKind::none;
}

bool isSymlink(const std::wstring& path) {
    struct stat st;
    return lstat(native(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// An existing folder is a failure here (EEXIST), and so is a missing parent. The umask reduces
// 0777.
bool os::makeDirectory(const std::wstring& path, SysError& err) {
    if (mkdir(native(path).c_str(), 0777) != 0)
        return err = errnoError(), false;
    return true;
}

// lstat decides between the two calls, so a link to a folder is unlinked rather than given to
// rmdir. Unlike removeTree, a missing path is an error.
bool os::removeEntry(const std::wstring& path, SysError& err) {
    std::string p = native(path);
    struct stat st;
    if (lstat(p.c_str(), &st) != 0)
        return err = errnoError(), false;
    int rc = S_ISDIR(st.st_mode) ? rmdir(p.c_str()) : unlink(p.c_str());
    if (rc != 0)
        return err = errnoError(), false;
    return true;
}

bool os::removeTree(const std::wstring& path, SysError& err) {
    return removeTreeNative(native(path), err);
}

bool os::movePath(const std::wstring& from, const std::wstring& to, SysError& err) {
    std::string f = native(from), t = native(to);
    if (rename(f.c_str(), t.c_str()) == 0)
        return true;
    // Only EXDEV, source and destination on different file systems, leads to the copy below; any
    // other rename error is final.
    if (errno != EXDEV)
        return err = errnoError(), false;
    struct stat st;
    if (lstat(f.c_str(), &st) != 0)
        return err = errnoError(), false;
    // Only a regular file is copied across; a folder or a link is refused with EXDEV.
    if (!S_ISREG(st.st_mode))
        return err = errnoError(EXDEV), false;
    // Copied beside the destination first, so a failed copy leaves the destination as it was.
    std::string part = t + kCrossDeviceSuffix;
    // The copy is flushed before the rename, or a power cut could leave the destination's name on
    // content that never reached the disk.
    if (!copyBytes(f, part, err) || !syncPath(part, false, err)) {
        unlink(part.c_str());
        return false;
    }
    if (rename(part.c_str(), t.c_str()) != 0) {
        // Taken before unlink, which may change errno.
        err = errnoError();
        unlink(part.c_str());
        return false;
    }
    if (unlink(f.c_str()) != 0)
        return err = errnoError(), false;
    return true;
}

bool os::syncStream(std::FILE* file, SysError& err) {
    if (!file)
        return err = errnoError(EBADF), false;
    // Both flushes are needed: fflush hands the stdio buffer to the kernel, and fsync brings the
    // kernel's data to the disk. errno is cleared first so that an older error is not reported for
    // this fflush.
    clearStreamError();
    if (std::fflush(file) != 0)
        return err = lastStreamError(), false;
    if (fsync(fileno(file)) != 0)
        return err = errnoError(), false;
    return true;
}

bool os::syncDirectory(const std::wstring& dir, SysError& err) {
    return syncPath(native(dir), true, err);
}

bool os::copyFileReplace(const std::wstring& from, const std::wstring& to, SysError& err) {
    return copyBytes(native(from), native(to), err);
}

bool os::setCurrentDirectory(const std::wstring& path, SysError& err) {
    if (chdir(native(path).c_str()) != 0)
        return err = errnoError(), false;
    return true;
}

std::wstring currentDirectory() {
    // With a null buffer glibc's getcwd allocates the result with malloc, hence free as the
    // deleter. A failure gives an empty string.
    std::unique_ptr<char, void (*)(void*)> cwd(getcwd(nullptr, 0), free);
    return cwd ? posix::wide(cwd.get()) : std::wstring();
}

bool os::makeSymlink(const std::wstring& target, const std::wstring& link, SysError& err) {
    if (symlink(native(target).c_str(), native(link).c_str()) != 0)
        return err = errnoError(), false;
    return true;
}

bool os::listDirectory(const std::wstring& dir, std::vector<DirEntry>& out, SysError& err) {
    out.clear();
    std::string base = native(dir);
    DirPtr d(opendir(base.c_str()));
    if (!d)
        return err = errnoError(), false;
    // Lets names be appended directly: "/srv" becomes "/srv/", while "/" stays as it is.
    if (!base.empty() && base.back() != '/')
        base += '/';
    for (;;) {
        // readdir reports an error only through errno, which the stat calls below change.
        errno = 0;
        dirent* e = readdir(d.get());
        if (!e) {
            if (errno != 0) {
                // A listing broken off half-way is discarded, so the caller never takes a part for
                // the whole.
                out.clear();
                return err = errnoError(), false;
            }
            break;
        }
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        DirEntry entry;
        entry.name = posix::wide(name);
        if (entry.name.empty())
            continue;  // not representable as text
        // The listing names plain files and folders itself: no look-up per entry (a game's
        // folders hold thousands). Links and file systems that do not say take the look-up.
        if (e->d_type == DT_REG || e->d_type == DT_DIR) {
            entry.kind = e->d_type == DT_REG ? EntryKind::file : EntryKind::directory;
            out.push_back(std::move(entry));
            continue;
        }
        struct stat st;
        std::string full = base + name;
        // lstat finds out whether the entry is a link, then stat gives the kind of its target. A
        // link without a reachable target, or an entry that vanished since it was listed, becomes
        // `other`.
        if (lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            entry.symlink = true;
            entry.kind = stat(full.c_str(), &st) == 0 ? kindOf(st) : EntryKind::other;
        } else if (stat(full.c_str(), &st) == 0) {
            entry.kind = kindOf(st);
        } else {
            entry.kind = EntryKind::other;
        }
        out.push_back(std::move(entry));
    }
    return true;
}

std::optional<std::uint64_t> os::freeBytes(const std::wstring& dir) {
    struct statvfs vfs;
    if (statvfs(native(dir).c_str(), &vfs) != 0)
        return std::nullopt;
    // f_bavail leaves out blocks reserved for root and counts in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000. The cast comes first so that the product is formed in 64 bits.
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

std::FILE* os::openFile(const std::wstring& path, const char* mode, SysError* err) {
    // "e": the descriptor is opened close-on-exec (glibc), so started programs never inherit it.
    const std::string how = std::string(mode ? mode : "") + "e";
    std::FILE* f = std::fopen(native(path).c_str(), how.c_str());
    if (!f && err)
        *err = errnoError();
    return f;
}

std::optional<std::uint64_t> fileSizeOf(const std::wstring& path) {
    struct stat st;
    if (stat(native(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<FileStamp> fileStamp(const std::wstring& path) {
    struct stat st;
    if (stat(native(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    FileStamp stamp;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    // Seconds are widened before the multiplication: 2 s and 5 ns give 2000000005. fileStampsIn
    // must use the same formula, because stamps from both calls are compared.
    stamp.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return stamp;
}

std::vector<std::optional<FileStamp>> fileStampsIn(const std::wstring& dir,
                                                   const std::vector<std::wstring>& names) {
    // One slot per name, in the order of `names`, each starting as nullopt; a folder that cannot
    // be opened returns them all that way.
    std::vector<std::optional<FileStamp>> out(names.size());
    const FdCloser folder{open(native(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0)
        return out;
    struct stat st;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Relative to the open folder: no walk of the whole path per file.
        if (fstatat(folder.fd, native(names[i]).c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        out[i] = FileStamp{
            static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
    return out;
}

std::optional<std::uint64_t> streamSize(std::FILE* file) {
    struct stat st;
    // Without the flush, bytes still in the stdio buffer would be missing from st_size. fstat does
    // not move the position.
    if (!file || std::fflush(file) != 0 || fstat(fileno(file), &st) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool truncateStream(std::FILE* file) {
    // Flushed first, or buffered bytes would land in the file after it was emptied.
    if (!file || std::fflush(file) != 0 || ftruncate(fileno(file), 0) != 0)
        return false;
    // ftruncate leaves the offset alone: after 100 written bytes the next write would start at 100
    // and leave a gap of zeros before it.
    return fseeko(file, 0, SEEK_SET) == 0;
}

bool seekStream(std::FILE* file, std::uint64_t offset) {
    return file && fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::FILE* os::createNewFile(const std::wstring& path, bool& exists, SysError& err) {
    exists = false;
    // glibc: "x" is O_EXCL (no link is followed, nothing existing is reused), "e" O_CLOEXEC.
    std::FILE* f = std::fopen(native(path).c_str(), "wbxe");
    if (!f) {
        // `err` is filled in this case too, so callers tell a taken path by `exists`.
        exists = errno == EEXIST;
        err = errnoError();
    }
    return f;
}

bool setStreamTime(std::FILE* file, std::int64_t unixSeconds, SysError& err) {
    // Flushed first because a later write of buffered bytes would set the modification time anew.
    if (!file || std::fflush(file) != 0)
        return err = errnoError(), false;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unixSeconds);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    if (futimens(fileno(file), times) != 0)
        return err = errnoError(), false;
    return true;
}

bool setStreamPermissions(std::FILE* file, unsigned mode, SysError& err) {
    if (!file || fchmod(fileno(file), static_cast<mode_t>(mode)) != 0)
        return err = errnoError(), false;
    return true;
}

SysError lastStreamError() {
    return errnoError(errno);
}

void clearStreamError() {
    errno = 0;
}

bool os::setFileTime(const std::wstring& path, std::int64_t unixSeconds, SysError& err) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unixSeconds);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    // With AT_SYMLINK_NOFOLLOW a link gets the time itself and its target keeps its own, whereas
    // fileStamp reads the target's.
    if (utimensat(AT_FDCWD, native(path).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return err = errnoError(), false;
    return true;
}

bool os::setReadOnly(const std::wstring& path, bool readOnly, SysError& err) {
    std::string p = native(path);
    struct stat st;
    if (stat(p.c_str(), &st) != 0)
        return err = errnoError(), false;
    mode_t mode = st.st_mode & 07777;
    // Making a file writable restores only the owner's bit: 0664 turns read-only as 0444 and comes
    // back as 0644. The 07777 mask above keeps the set-id and sticky bits but drops the file type.
    mode = readOnly ? (mode & ~0222) : (mode | S_IWUSR);
    if (chmod(p.c_str(), mode) != 0)
        return err = errnoError(), false;
    return true;
}

bool os::setPermissions(const std::wstring& path, unsigned mode, SysError& err) {
    if (chmod(native(path).c_str(), static_cast<mode_t>(mode & 07777)) != 0)
        return err = errnoError(), false;
    return true;
}

std::optional<std::wstring> readSymlink(const std::wstring& path) {
    std::string p = native(path);
    std::string buf(kMaxLinkTargetBytes, '\0');
    ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
    // readlink cuts a long target without an error, so a completely filled buffer may hold only
    // part of it and is refused; 4095 bytes is the longest target accepted.
    if (n < 0 || static_cast<size_t>(n) >= buf.size())
        return std::nullopt;
    // readlink adds no terminating zero; the returned count alone marks the end.
    buf.resize(static_cast<size_t>(n));
    return posix::wide(buf);
}

}  // namespace platform
