#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/posix/native.h"

namespace platform {

// The key is a directory of the tree below the registry root.
struct RegistryKeyHandle {
    std::string dir;
    std::wstring path;
};

namespace {

using posix::errnoError;

// Names starting with this are the store's own: the type table and temporary files.
constexpr const char kReservedPrefix[] = ".~";
constexpr const char kTypeFolder[] = ".~types";
// A type file holds a decimal number.
constexpr size_t kMaxTypeFileBytes = 32;
constexpr int kTempNameAttempts = 16;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            close(fd);
    }
};

SysError ok() {
    return SysError{};
}

// The folder of HKEY_CURRENT_USER: "$XDG_CONFIG_HOME/hkcu" ("~/.config/hkcu" by default).
bool registryRoot(std::string& root) {
    // A relative value is invalid by the XDG rules and is ignored.
    if (auto v = getEnv("XDG_CONFIG_HOME"); v && !v->empty() && v->front() == '/') {
        root = *v + "/hkcu";
        return true;
    }
    auto home = getEnv("HOME");
    if (!home || home->empty())
        return false;
    root = *home + "/.config/hkcu";
    return true;
}

// One key or value name as a file name; names that would leave their folder or collide with
// the store's own files are refused.
bool validName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return false;
    return name.rfind(kReservedPrefix, 0) != 0;
}

// The directory of a key path; empty components (a leading or doubled backslash) are skipped.
SysError keyDirectory(const std::wstring& path, std::string& dir) {
    if (!registryRoot(dir))
        return errnoError(ENOENT);
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos)
            end = path.size();
        if (end > start) {
            std::string part = posix::native(path.substr(start, end - start));
            if (!validName(part))
                return errnoError(EINVAL);
            dir += '/';
            dir += part;
        }
        start = end + 1;
    }
    return ok();
}

SysError valueFile(RegistryKey key, const std::wstring& name, std::string& file) {
    if (!key)
        return errnoError(EBADF);
    std::string n = posix::native(name);
    if (!validName(n))
        return errnoError(EINVAL);
    file = key->dir + "/" + n;
    return ok();
}

std::string typeFile(RegistryKey key, const std::wstring& name) {
    return key->dir + "/" + kTypeFolder + "/" + posix::native(name);
}

// Values without an entry in the type table are strings, the only type most writers use.
unsigned long valueType(RegistryKey key, const std::wstring& name) {
    Fd in{open(typeFile(key, name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (in.fd < 0)
        return kRegistryString;
    char text[kMaxTypeFileBytes + 1] = {};
    ssize_t n = read(in.fd, text, kMaxTypeFileBytes);
    if (n <= 0)
        return kRegistryNone;
    char* end = nullptr;
    unsigned long type = std::strtoul(text, &end, 10);
    return end == text ? kRegistryNone : type;
}

SysError makeDirectories(const std::string& dir) {
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/')
            continue;
        std::string level = dir.substr(0, pos);
        if (mkdir(level.c_str(), 0700) == 0)
            continue;
        if (errno != EEXIST)
            return errnoError();
        struct stat st;
        if (stat(level.c_str(), &st) != 0)
            return errnoError();
        if (!S_ISDIR(st.st_mode))
            return errnoError(ENOTDIR);
    }
    return ok();
}

// Writes `bytes` to a fresh temporary file beside `file` and commits it over `file`.
SysError replaceFile(const std::string& folder, const std::string& file, const std::string& bytes) {
    static std::atomic<unsigned> counter{0};
    std::string temp;
    Fd out;
    for (int attempt = 0; attempt < kTempNameAttempts && out.fd < 0; ++attempt) {
        temp = folder + "/" + kReservedPrefix + std::to_string(getpid()) + "." +
               std::to_string(counter.fetch_add(1)) + ".tmp";
        out.fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out.fd < 0 && errno != EEXIST)
            return errnoError();
    }
    if (out.fd < 0)
        return errnoError(EEXIST);
    SysError err;
    for (size_t off = 0; off < bytes.size() && !err.failed();) {
        ssize_t w = write(out.fd, bytes.data() + off, bytes.size() - off);
        if (w < 0 && errno != EINTR)
            err = errnoError();
        else if (w > 0)
            off += static_cast<size_t>(w);
    }
    // Flushed through the descriptor that wrote it, before the rename puts it in place.
    if (!err.failed() && fsync(out.fd) != 0)
        err = errnoError();
    int fd = out.fd;
    out.fd = -1;
    if (close(fd) != 0 && !err.failed())
        err = errnoError();
    if (!err.failed())
        commitFile(posix::wide(temp), posix::wide(file), err);
    if (err.failed())
        unlink(temp.c_str());
    return err;
}

SysError openKey(const std::wstring& path, RegistryKey& key, bool create) {
    key = nullptr;
    std::string dir;
    if (SysError err = keyDirectory(path, dir); err.failed())
        return err;
    if (create) {
        if (SysError err = makeDirectories(dir); err.failed())
            return err;
    } else {
        struct stat st;
        if (stat(dir.c_str(), &st) != 0)
            return errnoError(errno == ENOTDIR ? ENOENT : errno);
        if (!S_ISDIR(st.st_mode))
            return errnoError(ENOENT);
    }
    key = new (std::nothrow) RegistryKeyHandle{dir, path};
    return key ? ok() : errnoError(ENOMEM);
}

}  // namespace

SysError os::openRegistryKey(const std::wstring& path, RegistryKey& key) {
    key = nullptr;
    return openKey(path, key, false);
}

SysError os::createRegistryKey(const std::wstring& path, RegistryKey& key) {
    key = nullptr;
    return openKey(path, key, true);
}

void closeRegistryKey(RegistryKey key) {
    delete key;
}

SysError os::queryRegistryValue(RegistryKey key, const std::wstring& name,
                                RegistryValueInfo& info) {
    info = RegistryValueInfo{};
    std::string file;
    if (SysError err = valueFile(key, name, file); err.failed())
        return err;
    struct stat st;
    if (stat(file.c_str(), &st) != 0)
        return errnoError(errno == ENOTDIR ? ENOENT : errno);
    // A folder of that name is a subkey, not a value.
    if (!S_ISREG(st.st_mode))
        return errnoError(ENOENT);
    info.type = valueType(key, name);
    info.size = static_cast<size_t>(st.st_size);
    return ok();
}

SysError os::readRegistryValue(RegistryKey key, const std::wstring& name, std::size_t capacity,
                               RegistryValueInfo& info, std::string& data) {
    info = RegistryValueInfo{};
    data.clear();
    std::string file;
    if (SysError err = valueFile(key, name, file); err.failed())
        return err;
    // Non-blocking, so that a FIFO planted under the name cannot stall the reader.
    Fd in{open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (in.fd < 0)
        return errnoError(errno == ENOTDIR ? ENOENT : errno);
    struct stat st;
    if (fstat(in.fd, &st) != 0)
        return errnoError();
    if (!S_ISREG(st.st_mode))
        return errnoError(ENOENT);
    if (static_cast<std::uint64_t>(st.st_size) > capacity)
        return errnoError(EOVERFLOW);
    // Read to the end: a value that grew beyond the capacity since the check is refused too.
    std::string bytes;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(in.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errnoError();
        if (n == 0)
            break;
        if (static_cast<size_t>(n) > capacity - bytes.size())
            return errnoError(EOVERFLOW);
        bytes.append(chunk, static_cast<size_t>(n));
    }
    data.swap(bytes);
    info.type = valueType(key, name);
    info.size = data.size();
    return ok();
}

SysError os::writeRegistryValue(RegistryKey key, const std::wstring& name, unsigned long type,
                                const std::string& bytes) {
    std::string file;
    if (SysError err = valueFile(key, name, file); err.failed())
        return err;
    std::string types = key->dir + "/" + kTypeFolder;
    if (type != kRegistryString) {
        if (mkdir(types.c_str(), 0700) != 0 && errno != EEXIST)
            return errnoError();
        if (SysError err = replaceFile(types, typeFile(key, name), std::to_string(type));
            err.failed())
            return err;
    }
    if (SysError err = replaceFile(key->dir, file, bytes); err.failed())
        return err;
    if (type == kRegistryString && unlink(typeFile(key, name).c_str()) != 0 && errno != ENOENT &&
        errno != ENOTDIR)
        return errnoError();
    return ok();
}

long registryNotFoundCode() {
    return ENOENT;
}

long registryMoreDataCode() {
    return EOVERFLOW;
}

}  // namespace platform
