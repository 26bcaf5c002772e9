#include "platform/files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winioctl.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/os.h"
#include "platform/path.h"
#include "platform/win32/link_tags.h"
#include "platform/win32/native.h"

namespace platform {
using win32::lastError;
using win32::UniqueHandle;

namespace {

// Longest target text of a symbolic link read back.
constexpr DWORD kMaxReparseBytes = 16 * 1024;
constexpr ULONG kSymlinkFlagRelative = 1;

// The reparse data of a symbolic link as FSCTL_GET_REPARSE_POINT returns it (the driver kit's
// REPARSE_DATA_BUFFER, symbolic-link member only).
struct SymlinkReparseData {
    ULONG tag;
    USHORT dataLength;
    USHORT reserved;
    USHORT substituteNameOffset;
    USHORT substituteNameLength;
    USHORT printNameOffset;
    USHORT printNameLength;
    ULONG flags;
    WCHAR pathBuffer[1];
};

bool fail(SysError& err) {
    err = lastError();
    return false;
}

bool notFound(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
           code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH;
}

bool isLinkAttributes(DWORD attrs) {
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Kind of the entry a path finally names, links followed.
EntryKind followedKind(const std::wstring& path) {
    UniqueHandle h(CreateFileW(path.c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!h.valid() || !GetFileInformationByHandle(h.get(), &info))
        return EntryKind::other;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return EntryKind::directory;
    return GetFileType(h.get()) == FILE_TYPE_DISK ? EntryKind::file : EntryKind::other;
}

EntryKind kindOfAttributes(const std::wstring& path, DWORD attrs) {
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT)
        return followedKind(path);
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::directory : EntryKind::file;
}

std::wstring joined(const std::wstring& dir, const std::wstring& name) {
    if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/')
        return dir + L'\\' + name;
    return dir + name;
}

// Calls `visit` with each entry of `dir` but "." and ".."; false when the listing failed.
template <typename Visit>
bool eachEntry(const std::wstring& dir, SysError& err, Visit visit) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(joined(dir, L"*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE)
        return fail(err);
    struct FindCloser {
        void operator()(HANDLE h) const { FindClose(h); }
    };
    std::unique_ptr<void, FindCloser> owner(find);
    for (;;) {
        const wchar_t* n = data.cFileName;
        if (!(n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0)))) {
            if (!visit(data))
                return false;
        }
        if (!FindNextFileW(find, &data)) {
            if (GetLastError() == ERROR_NO_MORE_FILES)
                return true;
            return fail(err);
        }
    }
}

bool removeTreeNative(const std::wstring& path, SysError& err) {
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        if (notFound(GetLastError()))
            return true;
        return fail(err);
    }
    // A read-only entry cannot be deleted; the tree goes as a whole.
    if (attrs & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        if (!DeleteFileW(path.c_str()) && !notFound(GetLastError()))
            return fail(err);
        return true;
    }
    // A linked directory is removed itself; what it points to stays.
    if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        const bool listed = eachEntry(path, err, [&](const WIN32_FIND_DATAW& d) {
            return removeTreeNative(joined(path, d.cFileName), err);
        });
        if (!listed)
            return false;
    }
    if (!RemoveDirectoryW(path.c_str()) && !notFound(GetLastError()))
        return fail(err);
    return true;
}

struct OpenMode {
    DWORD access = 0;
    DWORD disposition = 0;
    int crtFlags = 0;
    std::string crtMode;  // the mode without the letters the C runtime does not know
};

bool parseMode(const char* mode, OpenMode& out) {
    if (!mode || !*mode)
        return false;
    const bool plus = std::strchr(mode, '+') != nullptr;
    const bool exclusive = std::strchr(mode, 'x') != nullptr;
    switch (mode[0]) {
        case 'r':
            out.access = GENERIC_READ | (plus ? GENERIC_WRITE : 0);
            out.disposition = OPEN_EXISTING;
            out.crtFlags = plus ? _O_RDWR : _O_RDONLY;
            break;
        case 'w':
            out.access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
            out.disposition = exclusive ? CREATE_NEW : CREATE_ALWAYS;
            out.crtFlags = plus ? _O_RDWR : _O_WRONLY;
            break;
        case 'a':
            out.access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
            out.disposition = exclusive ? CREATE_NEW : OPEN_ALWAYS;
            out.crtFlags = (plus ? _O_RDWR : _O_WRONLY) | _O_APPEND;
            break;
        default:
            return false;
    }
    for (const char* p = mode; *p; ++p) {
        if (*p != 'x')
            out.crtMode += *p;
    }
    out.crtFlags |= std::strchr(mode, 't') ? _O_TEXT : _O_BINARY;
    return true;
}

}  // namespace

EntryKind os::entryKind(const std::wstring& path, SysError* err) {
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (err && !notFound(code))
            *err = lastError(code);
        return EntryKind::none;
    }
    return kindOfAttributes(path, attrs);
}

bool isSymlink(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    HANDLE find =
        FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    FindClose(find);
    return isLinkAttributes(data.dwFileAttributes) && win32::isLinkReparseTag(data.dwReserved0);
}

bool os::makeDirectory(const std::wstring& path, SysError& err) {
    return CreateDirectoryW(path.c_str(), nullptr) ? true : fail(err);
}

bool os::removeEntry(const std::wstring& path, SysError& err) {
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return fail(err);
    const BOOL ok = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str())
                                                       : DeleteFileW(path.c_str());
    return ok ? true : fail(err);
}

bool os::removeTree(const std::wstring& path, SysError& err) {
    return removeTreeNative(path, err);
}

bool os::movePath(const std::wstring& from, const std::wstring& to, SysError& err) {
    const DWORD flags = MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    return MoveFileExW(from.c_str(), to.c_str(), flags) ? true : fail(err);
}

bool os::syncFile(const std::wstring& path, SysError& err) {
    // Write access is what FlushFileBuffers needs; sharing keeps other readers working.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return fail(err);
    const BOOL ok = FlushFileBuffers(h);
    if (!ok)
        err = lastError();
    CloseHandle(h);
    return ok != FALSE;
}

bool os::syncDirectory(const std::wstring&, SysError&) {
    // A rename with write-through is on the disk when it returns; folders have no flush.
    return true;
}

bool os::copyFileReplace(const std::wstring& from, const std::wstring& to, SysError& err) {
    return CopyFileW(from.c_str(), to.c_str(), FALSE) ? true : fail(err);
}

bool os::setCurrentDirectory(const std::wstring& path, SysError& err) {
    return SetCurrentDirectoryW(path.c_str()) ? true : fail(err);
}

std::wstring currentDirectory() {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0)
        return std::wstring();
    std::wstring dir(n, L'\0');
    n = GetCurrentDirectoryW(n, dir.data());
    if (n == 0 || n >= dir.size())
        return std::wstring();
    dir.resize(n);
    return dir;
}

bool os::makeSymlink(const std::wstring& target, const std::wstring& link, SysError& err) {
    // A link to a directory must say so; a relative target is resolved from the link's folder.
    std::wstring resolved = target;
    if (rootNameLength(target) == 0 && !(target.size() > 0 && isPathSeparator(target[0])))
        resolved = win32::folderOf(link) + target;
    DWORD flags = 0;
    if (os::entryKind(resolved, nullptr) == EntryKind::directory)
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags))
        return fail(err);
    // Some systems (Wine among them) report success without making a link.
    if (!isLinkAttributes(GetFileAttributesW(link.c_str())))
        return err = lastError(ERROR_NOT_SUPPORTED), false;
    return true;
}

bool os::listDirectory(const std::wstring& dir, std::vector<DirEntry>& out, SysError& err) {
    out.clear();
    const bool listed = eachEntry(dir, err, [&](const WIN32_FIND_DATAW& d) {
        DirEntry entry;
        entry.name = d.cFileName;
        entry.symlink =
            isLinkAttributes(d.dwFileAttributes) && win32::isLinkReparseTag(d.dwReserved0);
        entry.kind = kindOfAttributes(joined(dir, entry.name), d.dwFileAttributes);
        out.push_back(std::move(entry));
        return true;
    });
    if (!listed)
        out.clear();
    return listed;
}

std::optional<std::uint64_t> os::freeBytes(const std::wstring& dir) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(dir.c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return static_cast<std::uint64_t>(available.QuadPart);
}

std::FILE* os::openFile(const std::wstring& path, const char* mode, SysError* err) {
    OpenMode m;
    if (!parseMode(mode, m)) {
        if (err)
            *err = lastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The C runtime ignores "x" and opens handles that children inherit; the file is opened
    // here instead (not inherited, shared like a POSIX file) and handed to the runtime.
    UniqueHandle h(CreateFileW(path.c_str(), m.access,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               m.disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) {
        if (err)
            *err = lastError();
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h.get()), m.crtFlags);
    if (fd < 0) {
        if (err)
            *err = lastError(ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    h.release();
    std::FILE* f = _fdopen(fd, m.crtMode.c_str());
    if (!f) {
        _close(fd);
        if (err)
            *err = lastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return f;
}

std::optional<std::uint64_t> fileSizeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return std::nullopt;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // The size of the file a link names, not of the link.
        UniqueHandle h(CreateFileW(path.c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
        LARGE_INTEGER size;
        if (!h.valid() || !GetFileSizeEx(h.get(), &size))
            return std::nullopt;
        return static_cast<std::uint64_t>(size.QuadPart);
    }
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::optional<std::uint64_t> streamSize(std::FILE* file) {
    if (!file || std::fflush(file) != 0)
        return std::nullopt;
    auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    LARGE_INTEGER size;
    if (h == INVALID_HANDLE_VALUE || !GetFileSizeEx(h, &size))
        return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool truncateStream(std::FILE* file) {
    if (!file || std::fflush(file) != 0)
        return false;
    auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    LARGE_INTEGER zero{};
    if (h == INVALID_HANDLE_VALUE || !SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(h))
        return false;
    return _fseeki64(file, 0, SEEK_SET) == 0;
}

SysError lastStreamError() {
    // The C runtime keeps the system's code of a failed call in _doserrno, its own in errno.
    if (_doserrno != 0)
        return lastError(static_cast<DWORD>(_doserrno));
    return lastError(errno == ENOSPC ? ERROR_DISK_FULL : ERROR_IO_DEVICE);
}

void clearStreamError() {
    errno = 0;
    _doserrno = 0;
}

namespace {

// FILETIME counts 100 ns steps since 1601.
FILETIME fileTimeOf(std::int64_t unixSeconds) {
    constexpr std::int64_t kEpochDifferenceSeconds = 11644473600LL;
    constexpr std::int64_t kTicksPerSecond = 10000000LL;
    const auto ticks =
        static_cast<std::uint64_t>((unixSeconds + kEpochDifferenceSeconds) * kTicksPerSecond);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

HANDLE streamHandle(std::FILE* file) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

}  // namespace

bool seekStream(std::FILE* file, std::uint64_t offset) {
    if (!file || offset > static_cast<std::uint64_t>(INT64_MAX))
        return false;
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

std::FILE* os::createNewFile(const std::wstring& path, bool& exists, SysError& err) {
    exists = false;
    std::FILE* f = os::openFile(path, "wbx", &err);
    // A directory at the path answers "access denied" to an exclusive creation.
    if (!f && (err.code == ERROR_FILE_EXISTS || err.code == ERROR_ALREADY_EXISTS ||
               GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES))
        exists = true;
    return f;
}

bool setStreamTime(std::FILE* file, std::int64_t unixSeconds, SysError& err) {
    if (!file || std::fflush(file) != 0)
        return err = lastError(ERROR_INVALID_HANDLE), false;
    const FILETIME ft = fileTimeOf(unixSeconds);
    HANDLE h = streamHandle(file);
    if (h == INVALID_HANDLE_VALUE || !SetFileTime(h, nullptr, &ft, &ft))
        return fail(err);
    return true;
}

bool setStreamPermissions(std::FILE* file, unsigned, SysError& err) {
    // Windows files have no permission bits.
    if (!file)
        return err = lastError(ERROR_INVALID_HANDLE), false;
    return true;
}

bool os::setFileTime(const std::wstring& path, std::int64_t unixSeconds, SysError& err) {
    const FILETIME ft = fileTimeOf(unixSeconds);
    UniqueHandle h(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid() || !SetFileTime(h.get(), nullptr, &ft, &ft))
        return fail(err);
    return true;
}

bool os::setReadOnly(const std::wstring& path, bool readOnly, SysError& err) {
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return fail(err);
    const DWORD next =
        readOnly ? (attrs | FILE_ATTRIBUTE_READONLY) : (attrs & ~FILE_ATTRIBUTE_READONLY);
    if (next == attrs)
        return true;
    return SetFileAttributesW(path.c_str(), next) ? true : fail(err);
}

bool os::setPermissions(const std::wstring& path, unsigned, SysError& err) {
    // Windows files have no permission bits; the call only checks that the entry exists.
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return fail(err);
    return true;
}

std::optional<std::wstring> readSymlink(const std::wstring& path) {
    UniqueHandle h(CreateFileW(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid())
        return std::nullopt;
    std::unique_ptr<unsigned char[]> buf(new unsigned char[kMaxReparseBytes]);
    DWORD got = 0;
    if (!DeviceIoControl(h.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.get(), kMaxReparseBytes,
                         &got, nullptr))
        return std::nullopt;
    const auto* data = reinterpret_cast<const SymlinkReparseData*>(buf.get());
    const size_t header = offsetof(SymlinkReparseData, pathBuffer);
    if (got < header || data->tag != IO_REPARSE_TAG_SYMLINK)
        return std::nullopt;
    // The print name is the text the link was made with; a relative link stores it as is.
    USHORT offset = data->printNameOffset, length = data->printNameLength;
    if (length == 0 || (data->flags & kSymlinkFlagRelative)) {
        offset = data->substituteNameOffset;
        length = data->substituteNameLength;
    }
    if (header + offset + length > got)
        return std::nullopt;
    const auto* text = reinterpret_cast<const wchar_t*>(buf.get() + header + offset);
    return std::wstring(text, length / sizeof(wchar_t));
}

}  // namespace platform
