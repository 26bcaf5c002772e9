#pragma once
// Files and directories in the product's terms. Paths are wide strings; the POSIX
// implementation converts them to UTF-8 bytes. No call throws.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace platform {

enum class EntryKind { none, file, directory, other };

// What is at a path (links are followed, a dangling link is `other`).
EntryKind entryKind(const std::wstring& path, SysError* err = nullptr);
// True when a symbolic link (dangling or not) is at the path; on Windows a junction too.
bool isSymlink(const std::wstring& path);

// Creates one directory level. False (with err) when it could not be created now.
bool makeDirectory(const std::wstring& path, SysError& err);
// Removes a file, a link or an empty directory.
bool removeEntry(const std::wstring& path, SysError& err);
// Removes a path with everything below it; links are removed, never followed.
bool removeTree(const std::wstring& path, SysError& err);
// Moves a file or directory; an existing destination file is replaced; across volumes the
// move is a copy followed by a delete.
bool movePath(const std::wstring& from, const std::wstring& to, SysError& err);
// Flushes the buffered writes of a stream and the file's content to the disk, through the
// handle that wrote it.
bool syncStream(std::FILE* file, SysError& err);
// Flushes a folder's entries (the names in it) to the disk; true at once where the system
// keeps them durable on its own.
bool syncDirectory(const std::wstring& dir, SysError& err);
// Puts the file `from` in the place of `to` so that a crash or power cut at any moment leaves
// either the old or the new document there. The writer of `from` flushed its content
// (syncStream) before it closed it: nothing here opens it again. It is moved over `to` in one
// step (movePath: an existing file is replaced, never removed first; across volumes a flushed
// copy beside `to` takes its place), and the folder of `to` is flushed after the move. False
// (with err) when the move failed: `to` is then untouched and `from` is kept. A failed flush
// of the folder after the move is not a failure: the new document is in place by then.
bool commitFile(const std::wstring& from, const std::wstring& to, SysError& err);
// Copies a file, replacing an existing destination.
bool copyFileReplace(const std::wstring& from, const std::wstring& to, SysError& err);
bool setCurrentDirectory(const std::wstring& path, SysError& err);
std::wstring currentDirectory();
// Creates a symbolic link at `link` whose target text is exactly `target`.
bool makeSymlink(const std::wstring& target, const std::wstring& link, SysError& err);

struct DirEntry {
    std::wstring name;  // file name only
    EntryKind kind = EntryKind::none;
    bool symlink = false;  // as isSymlink
};
// The entries of a directory without "." and "..", in listing order.
bool listDirectory(const std::wstring& dir, std::vector<DirEntry>& out, SysError& err);

// Bytes available to the caller on the volume of `dir`; nullopt when the query fails.
std::optional<std::uint64_t> freeBytes(const std::wstring& dir);

// fopen with a wide path; null on failure (errno-free: err carries the reason).
std::FILE* openFile(const std::wstring& path, const char* mode, SysError* err = nullptr);
// 64-bit size of a file, nullopt when it cannot be read.
std::optional<std::uint64_t> fileSizeOf(const std::wstring& path);
// A regular file's size and modification time (links followed), as the platform keeps them:
// `modified` counts nanoseconds since 1970 on POSIX and 100-nanosecond steps since 1601 on
// Windows, so it is only compared with values of this call. nullopt when no regular file is
// at the path.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
};
std::optional<FileStamp> fileStamp(const std::wstring& path);
// The stamps of the files `names` directly in `dir`, as fileStamp gives them (nullopt for a
// name where no regular file is), looked up together: POSIX relative to the folder opened once,
// Windows from one listing of the folder (no look-up per file; a name the listing spells
// otherwise, in another letter case, is looked up alone).
std::vector<std::optional<FileStamp>> fileStampsIn(const std::wstring& dir,
                                                   const std::vector<std::wstring>& names);
// 64-bit size of the file behind an open stream, its buffered writes flushed first; nullopt
// when it cannot be read. The stream position is kept.
std::optional<std::uint64_t> streamSize(std::FILE* file);
// Empties the file behind an open stream; the next write goes to position 0.
bool truncateStream(std::FILE* file);
// The error the last failed stream call of this thread (fwrite, fflush, fclose) left; a
// call that failed without saying why reports the platform's input/output error. Clear it
// with clearStreamError() before the call whose failure it should describe.
SysError lastStreamError();
void clearStreamError();
// Moves the stream to a 64-bit offset from the file's start.
bool seekStream(std::FILE* file, std::uint64_t offset);
// Creates a new file for writing with one exclusive open: null with `exists` set when
// something (a file, a directory, a link) is already at the path.
std::FILE* createNewFile(const std::wstring& path, bool& exists, SysError& err);
// Like createNewFile, for a file that only the current user may open (a secret): POSIX mode
// 0600; Windows an access list of the file's own, not inherited from its folder, that grants
// the current user alone. The protection is in place before the file exists.
std::FILE* createPrivateFile(const std::wstring& path, bool& exists, SysError& err);
// Whether users other than the current one (and, on Windows, the system and the
// administrators) may open the file: POSIX any group or other permission bit; Windows an
// access list without entries (or none) or an entry that grants another account reading.
// False with `err` when it cannot be told.
bool othersMayOpen(const std::wstring& path, bool& shared, SysError& err);
// Sets the modification (and access) time of the file behind an open stream, its buffered
// writes flushed first.
bool setStreamTime(std::FILE* file, std::int64_t unixSeconds, SysError& err);
// Sets the POSIX permission bits of the file behind an open stream (ignored where the
// platform has none).
bool setStreamPermissions(std::FILE* file, unsigned mode, SysError& err);
// Sets the modification (and access) time, seconds since 1970 UTC.
bool setFileTime(const std::wstring& path, std::int64_t unixSeconds, SysError& err);
// Marks a file read-only or writable (Windows attribute; POSIX clears or sets the write bits).
bool setReadOnly(const std::wstring& path, bool readOnly, SysError& err);
// Sets the POSIX permission bits (ignored where the platform has none).
bool setPermissions(const std::wstring& path, unsigned mode, SysError& err);
// Reads the target text of a symbolic link.
std::optional<std::wstring> readSymlink(const std::wstring& path);

}  // namespace platform
