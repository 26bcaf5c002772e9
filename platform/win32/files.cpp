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
#include <unordered_map>

#include "platform/os.h"
#include "platform/path.h"
#include "platform/win32/link_tags.h"
#include "platform/win32/native.h"

namespace platform {
using win32::filePath;
using win32::lastError;
using win32::retryWhileHeld;
using win32::UniqueHandle;

namespace {

// Longest target text of a symbolic link read back.
constexpr DWORD kMaxReparseBytes = 16 * 1024;
constexpr ULONG kSymlinkFlagRelative = 1;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE (Windows 10 1703), not in every toolchain.
constexpr DWORD kSymlinkFlagAllowUnprivileged = 0x2;

// The reparse data of a symbolic link as FSCTL_GET_REPARSE_POINT returns it (the driver kit's
// REPARSE_DATA_BUFFER, symbolic-link member only).
struct SymlinkReparseData {
    ULONG tag;
    USHORT dataLength;
    USHORT reserved;
    // Name offsets and lengths are in bytes, not characters, and offsets count from `pathBuffer`.
    // The names are not null-terminated.
    USHORT substituteNameOffset;
    USHORT substituteNameLength;
    USHORT printNameOffset;
    USHORT printNameLength;
    ULONG flags;
    // Starts at byte 20 of the structure; the names run on past the declared single element.
    WCHAR pathBuffer[1];
};

// Reads the thread's last error at the moment of the call, so it has to follow the failed system
// call directly. Returning false lets callers write `return fail(err)`.
bool fail(SysError& err) {
    err = lastError();
    return false;
}

// Codes that mean there is no such entry. A malformed name counts too, since nothing can exist
// under it.
bool notFound(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
           code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH;
}

// INVALID_FILE_ATTRIBUTES has all bits set and would pass the bit test, so it is ruled out first.
// Junctions and other reparse points also give true; callers that want symbolic links check the
// tag as well.
bool isLinkAttributes(DWORD attrs) {
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Kind of the entry a path (in its filePath form) finally names, links followed.
EntryKind followedKind(const std::wstring& path) {
    UniqueHandle h(CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!h.valid() || !GetFileInformationByHandle(h.get(), &info))
        return EntryKind::other;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return EntryKind::directory;
    return GetFileType(h.get()) == FILE_TYPE_DISK ? EntryKind::file : EntryKind::other;
}

// `attrs` must be valid, because INVALID_FILE_ATTRIBUTES would be taken for a reparse point. Only
// reparse points cost an extra open; for other entries the attributes are enough.
EntryKind kindOfAttributes(const std::wstring& path, DWORD attrs) {
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT)
        return followedKind(path);
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::directory : EntryKind::file;
}

// Adds a backslash only where none is there: `C:\a` and `b` give `C:\a\b`, `C:\` and `b` give
// `C:\b`. An empty `dir` gives the bare name, which is relative to the current folder.
std::wstring joined(const std::wstring& dir, const std::wstring& name) {
    if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/')
        return dir + L'\\' + name;
    return dir + name;
}

// Calls `visit` with each entry of `dir` (in its filePath form) but "." and ".."; false when
// the listing failed.
template <typename Visit>
bool eachEntry(const std::wstring& dir, SysError& err, Visit visit) {
    WIN32_FIND_DATAW data;
    // FindExInfoBasic leaves out the short 8.3 names, and the large fetch reads more entries per
    // request; both speed up big folders.
    HANDLE find = FindFirstFileExW(joined(dir, L"*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE)
        return fail(err);
    struct FindCloser {
        void operator()(HANDLE h) const { FindClose(h); }
    };
    // Search handles need FindClose instead of CloseHandle, so `UniqueHandle` does not fit. The
    // owner closes the handle on each return below, also when `visit` stops the walk.
    std::unique_ptr<void, FindCloser> owner(find);
    for (;;) {
        const wchar_t* n = data.cFileName;
        // The first entry is already in `data`, so it is handled before FindNextFileW is called.
        // Only the exact names "." and ".." are skipped; ".git" and "..." are visited.
        if (!(n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0)))) {
            // A visitor that returns false ends the walk and must have set `err` itself, as
            // nothing is added here.
            if (!visit(data))
                return false;
        }
        if (!FindNextFileW(find, &data)) {
            if (GetLastError() == ERROR_NO_MORE_FILES)
                return true;
            // The error is read before `owner` closes the search on the way out.
            return fail(err);
        }
    }
}

// Removes a file or an empty directory (in its filePath form) whose attributes are `attrs`.
// A read-only entry cannot be deleted: the attribute is cleared first, and set again when the
// entry stays.
bool removeOne(const std::wstring& path, DWORD attrs) {
    const bool readOnly = attrs & FILE_ATTRIBUTE_READONLY;
    if (readOnly)
        SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    const bool directory = attrs & FILE_ATTRIBUTE_DIRECTORY;
    const bool removed = retryWhileHeld([&] {
        return (directory ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) != 0;
    });
    if (!removed && readOnly) {
        const DWORD code = GetLastError();
        SetFileAttributesW(path.c_str(), attrs);
        SetLastError(code);
    }
    return removed;
}

bool removeTreeNative(const std::wstring& path, SysError& err) {
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        if (notFound(GetLastError()))
            return true;
        return fail(err);
    }
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        if (!removeOne(path, attrs) && !notFound(GetLastError()))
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
    if (!removeOne(path, attrs) && !notFound(GetLastError()))
        return fail(err);
    return true;
}

// Opens or creates a file (in its filePath form), again while another program holds it.
HANDLE createFileRetrying(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                          DWORD flags) {
    HANDLE h = INVALID_HANDLE_VALUE;
    retryWhileHeld([&] {
        h = CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
        return h != INVALID_HANDLE_VALUE;
    });
    return h;
}

// One fopen-style mode in the three forms `openFile` needs: access and disposition for
// CreateFileW, flags for the descriptor, and a mode string for `_fdopen`.
struct OpenMode {
    DWORD access = 0;
    DWORD disposition = 0;
    int crtFlags = 0;
    std::string crtMode;  // the mode without the letters the C runtime does not know
};

// Translates a mode, so "wbx" becomes GENERIC_WRITE, CREATE_NEW, `_O_WRONLY | _O_BINARY` and the
// runtime mode "wb". The first letter must be r, w or a; on a null, empty or other mode it returns
// false and leaves `out` untouched.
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
            // CREATE_ALWAYS empties an existing file, while CREATE_NEW fails if the path is taken.
            out.disposition = exclusive ? CREATE_NEW : CREATE_ALWAYS;
            out.crtFlags = plus ? _O_RDWR : _O_WRONLY;
            break;
        case 'a':
            out.access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
            // OPEN_ALWAYS keeps existing content. Writing at the end comes from `_O_APPEND`, with
            // which the runtime moves to the end before each write.
            out.disposition = exclusive ? CREATE_NEW : OPEN_ALWAYS;
            out.crtFlags = (plus ? _O_RDWR : _O_WRONLY) | _O_APPEND;
            break;
        default:
            return false;
    }
    // The disposition has already dealt with "x", so it is dropped here.
    for (const char* p = mode; *p; ++p) {
        if (*p != 'x')
            out.crtMode += *p;
    }
    // Without a "t" the descriptor is binary, even if the mode has no "b", so line ends are not
    // translated.
    out.crtFlags |= std::strchr(mode, 't') ? _O_TEXT : _O_BINARY;
    return true;
}

}  // namespace

EntryKind os::entryKind(const std::wstring& path, SysError* err) {
    const std::wstring native = filePath(path);
    const DWORD attrs = GetFileAttributesW(native.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (err && !notFound(code))
            *err = lastError(code);
        return EntryKind::none;
    }
    return kindOfAttributes(native, attrs);
}

bool isSymlink(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(filePath(path).c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    FindClose(find);
    return isLinkAttributes(data.dwFileAttributes) && win32::isLinkReparseTag(data.dwReserved0);
}

bool os::makeDirectory(const std::wstring& path, SysError& err) {
    return CreateDirectoryW(filePath(path).c_str(), nullptr) ? true : fail(err);
}

bool os::removeEntry(const std::wstring& path, SysError& err) {
    const std::wstring native = filePath(path);
    const DWORD attrs = GetFileAttributesW(native.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return fail(err);
    return removeOne(native, attrs) ? true : fail(err);
}

bool os::removeTree(const std::wstring& path, SysError& err) {
    return removeTreeNative(filePath(path), err);
}

bool os::movePath(const std::wstring& from, const std::wstring& to, SysError& err) {
    const std::wstring source = filePath(from), target = filePath(to);
    const DWORD flags = MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    const auto move = [&] { return MoveFileExW(source.c_str(), target.c_str(), flags) != 0; };
    if (retryWhileHeld(move))
        return true;
    // A read-only file is replaced like any other; it keeps its attribute when it stays.
    const DWORD code = GetLastError();
    const DWORD attrs = GetFileAttributesW(target.c_str());
    if (code != ERROR_ACCESS_DENIED || attrs == INVALID_FILE_ATTRIBUTES ||
        (attrs & FILE_ATTRIBUTE_DIRECTORY) || !(attrs & FILE_ATTRIBUTE_READONLY))
        return err = lastError(code), false;
    SetFileAttributesW(target.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    if (retryWhileHeld(move))
        return true;
    const DWORD again = GetLastError();
    SetFileAttributesW(target.c_str(), attrs);
    err = lastError(again);
    return false;
}

bool os::syncStream(std::FILE* file, SysError& err) {
    if (!file)
        return err = lastError(ERROR_INVALID_HANDLE), false;
    clearStreamError();
    if (std::fflush(file) != 0)
        return err = lastStreamError(), false;
    // Through the handle that wrote the file: reopening it for writing would fail while
    // another program has it open without write sharing.
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (h == INVALID_HANDLE_VALUE || !FlushFileBuffers(h))
        return fail(err);
    return true;
}

bool os::syncDirectory(const std::wstring&, SysError&) {
    // Windows keeps the names in a folder on its own (NTFS logs its metadata); a folder cannot
    // be flushed. MOVEFILE_WRITE_THROUGH only makes a move across volumes wait for its copy.
    return true;
}

bool os::copyFileReplace(const std::wstring& from, const std::wstring& to, SysError& err) {
    const std::wstring source = filePath(from), target = filePath(to);
    return retryWhileHeld([&] { return CopyFileW(source.c_str(), target.c_str(), FALSE) != 0; })
               ? true
               : fail(err);
}

bool os::setCurrentDirectory(const std::wstring& path, SysError& err) {
    // The current folder has no prefixed form (it stays below MAX_PATH on every system).
    return SetCurrentDirectoryW(path.c_str()) ? true : fail(err);
}

// The first call returns the size with the terminator, the second the length without it: for
// `C:\tmp` these are 7 and 6. If another thread switches to a longer folder in between, the second
// result no longer fits and an empty string is returned.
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
    const std::wstring native = filePath(link);
    // Windows 10 in developer mode lets a player without the right create links with the
    // extra flag; older systems refuse the unknown flag, so they are asked again without it.
    if (!CreateSymbolicLinkW(native.c_str(), target.c_str(),
                             flags | kSymlinkFlagAllowUnprivileged) &&
        (GetLastError() != ERROR_INVALID_PARAMETER ||
         !CreateSymbolicLinkW(native.c_str(), target.c_str(), flags)))
        return fail(err);
    // Some systems (Wine among them) report success without making a link.
    if (!isLinkAttributes(GetFileAttributesW(native.c_str())))
        return err = lastError(ERROR_NOT_SUPPORTED), false;
    return true;
}

bool os::listDirectory(const std::wstring& dir, std::vector<DirEntry>& out, SysError& err) {
    out.clear();
    const std::wstring native = filePath(dir);
    const bool listed = eachEntry(native, err, [&](const WIN32_FIND_DATAW& d) {
        DirEntry entry;
        entry.name = d.cFileName;
        entry.symlink =
            isLinkAttributes(d.dwFileAttributes) && win32::isLinkReparseTag(d.dwReserved0);
        entry.kind = kindOfAttributes(joined(native, entry.name), d.dwFileAttributes);
        out.push_back(std::move(entry));
        return true;
    });
    if (!listed)
        out.clear();
    return listed;
}

std::optional<std::uint64_t> os::freeBytes(const std::wstring& dir) {
    ULARGE_INTEGER available;
    std::wstring native = filePath(dir);
    // The call takes a folder name ending in a separator.
    if (!native.empty() && !isPathSeparator(native.back()))
        native += L'\\';
    if (!GetDiskFreeSpaceExW(native.c_str(), &available, nullptr, nullptr))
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
    UniqueHandle h(createFileRetrying(filePath(path), m.access, kShareAll, m.disposition,
                                      FILE_ATTRIBUTE_NORMAL));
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
    const std::wstring native = filePath(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return std::nullopt;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // The size of the file a link names, not of the link.
        UniqueHandle h(
            CreateFileW(native.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
        LARGE_INTEGER size;
        if (!h.valid() || !GetFileSizeEx(h.get(), &size))
            return std::nullopt;
        return static_cast<std::uint64_t>(size.QuadPart);
    }
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::optional<FileStamp> fileStamp(const std::wstring& path) {
    const std::wstring native = filePath(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    FileStamp stamp;
    FILETIME written = data.ftLastWriteTime;
    stamp.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // The file a link names, not the link.
        UniqueHandle h(
            CreateFileW(native.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
        BY_HANDLE_FILE_INFORMATION info;
        if (!h.valid() || !GetFileInformationByHandle(h.get(), &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return std::nullopt;
        stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        written = info.ftLastWriteTime;
    }
    stamp.modified = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
    return stamp;
}

std::vector<std::optional<FileStamp>> fileStampsIn(const std::wstring& dir,
                                                   const std::vector<std::wstring>& names) {
    std::vector<std::optional<FileStamp>> out(names.size());
    const std::wstring native = filePath(dir);
    std::unordered_map<std::wstring, FileStamp> listed;
    SysError err;
    const bool complete = eachEntry(native, err, [&](const WIN32_FIND_DATAW& d) {
        if (d.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            return true;  // a link's listing describes the link: looked up alone below
        FileStamp stamp;
        stamp.size = (static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
        stamp.modified = static_cast<std::int64_t>(
            (static_cast<std::uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) |
            d.ftLastWriteTime.dwLowDateTime);
        listed.emplace(d.cFileName, stamp);
        return true;
    });
    if (!complete)
        return out;  // no folder: none of its files is there
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto it = listed.find(names[i]);
        if (it != listed.end())
            out[i] = it->second;
        else
            out[i] = fileStamp(joined(native, names[i]));
    }
    return out;
}

// Flushes first, so that data still in the runtime's buffer counts towards the size.
std::optional<std::uint64_t> streamSize(std::FILE* file) {
    if (!file || std::fflush(file) != 0)
        return std::nullopt;
    auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    LARGE_INTEGER size;
    if (h == INVALID_HANDLE_VALUE || !GetFileSizeEx(h, &size))
        return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

// Empties an open file and leaves the stream at its start. Buffered data is flushed before the
// cut; written later, it would land in the emptied file.
bool truncateStream(std::FILE* file) {
    if (!file || std::fflush(file) != 0)
        return false;
    auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    LARGE_INTEGER zero{};
    // SetEndOfFile cuts at the handle's current position, so the pointer has to be moved to the
    // start first.
    if (h == INVALID_HANDLE_VALUE || !SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(h))
        return false;
    // The pointer was moved behind the runtime's back; seeking brings the stream's own position
    // back in line.
    return _fseeki64(file, 0, SEEK_SET) == 0;
}

// Both variables keep old values after a successful call, so `clearStreamError` belongs before the
// operation whose failure is to be read here.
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
    // Seconds from 1601-01-01 to 1970-01-01. Unix time 0 becomes 116444736000000000 ticks, split
    // into high 0x019DB1DE and low 0xD53E8000.
    constexpr std::int64_t kEpochDifferenceSeconds = 11644473600LL;
    constexpr std::int64_t kTicksPerSecond = 10000000LL;
    const auto ticks =
        static_cast<std::uint64_t>((unixSeconds + kEpochDifferenceSeconds) * kTicksPerSecond);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

// The handle stays owned by the stream and must not be closed by the caller.
HANDLE streamHandle(std::FILE* file) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

}  // namespace

bool seekStream(std::FILE* file, std::uint64_t offset) {
    // `_fseeki64` takes a signed offset; a larger value would turn negative in the cast.
    if (!file || offset > static_cast<std::uint64_t>(INT64_MAX))
        return false;
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

std::FILE* os::createNewFile(const std::wstring& path, bool& exists, SysError& err) {
    exists = false;
    std::FILE* f = os::openFile(path, "wbx", &err);
    // A directory at the path answers "access denied" to an exclusive creation.
    if (!f && (err.code == ERROR_FILE_EXISTS || err.code == ERROR_ALREADY_EXISTS ||
               GetFileAttributesW(filePath(path).c_str()) != INVALID_FILE_ATTRIBUTES))
        exists = true;
    return f;
}

bool setStreamTime(std::FILE* file, std::int64_t unixSeconds, SysError& err) {
    if (!file || std::fflush(file) != 0)
        return err = lastError(ERROR_INVALID_HANDLE), false;
    // The flush above has to come first, since a later write of buffered data would update the
    // modification time again.
    const FILETIME ft = fileTimeOf(unixSeconds);
    HANDLE h = streamHandle(file);
    // The null argument leaves the creation time alone; access and modification time both get the
    // new value.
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
    UniqueHandle h(createFileRetrying(filePath(path), FILE_WRITE_ATTRIBUTES, kShareAll,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    if (!h.valid() || !SetFileTime(h.get(), nullptr, &ft, &ft))
        return fail(err);
    return true;
}

bool os::setReadOnly(const std::wstring& path, bool readOnly, SysError& err) {
    const std::wstring native = filePath(path);
    const DWORD attrs = GetFileAttributesW(native.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return fail(err);
    const DWORD next =
        readOnly ? (attrs | FILE_ATTRIBUTE_READONLY) : (attrs & ~FILE_ATTRIBUTE_READONLY);
    if (next == attrs)
        return true;
    return SetFileAttributesW(native.c_str(), next) ? true : fail(err);
}

bool os::setPermissions(const std::wstring& path, unsigned, SysError& err) {
    // Windows files have no permission bits; the call only checks that the entry exists.
    if (GetFileAttributesW(filePath(path).c_str()) == INVALID_FILE_ATTRIBUTES)
        return fail(err);
    return true;
}

std::optional<std::wstring> readSymlink(const std::wstring& path) {
    UniqueHandle h(CreateFileW(filePath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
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
