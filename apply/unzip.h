#pragma once
// Unpacking a full package (a zip archive) over a component's directory with minizip.
#include <minizip/unzip.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/result_codes.h"
#include "util/owner.h"

namespace Launcher {

// Unpacks every entry of `zipPath` into `destDir` (ending with the separator), each file
// through a temporary name. Entries written before a failure stay; the failing entry's old
// file is removed. `launcherDir` tells the space check which folder is the installation's.
RESULT_CODE unzipPackage(const wchar_t* zipPath, const wchar_t* destDir,
                         const std::wstring& launcherDir);

// "UNZ_OK" .. "UNZ_CRCERROR"; other codes "[<decimal>]" in a buffer of the calling thread
// that its next such call overwrites.
const char* unzCodeName(int code);

// Owner of the archive handle (unzClose).
class _Unzip : public _Util::_TSmartPtrEX<void> {
public:
    explicit _Unzip(unzFile handle = nullptr) : _TSmartPtrEX(handle, &closeArchive) {}

private:
    static void closeArchive(void* h) { unzClose(h); }
};

// Owner of the archive's open current entry (unzCloseCurrentFile).
class _UnzipItem : public _Util::_TSmartPtrEX<void> {
public:
    _UnzipItem() = default;
    explicit _UnzipItem(unzFile archive) : _TSmartPtrEX(archive, &closeItem) {}
    // Closes the entry now; minizip's result (UNZ_CRCERROR when a completely read entry's
    // bytes do not match its CRC). UNZ_OK when nothing was open.
    int close() {
        void* h = detach();
        return h ? unzCloseCurrentFile(h) : UNZ_OK;
    }

private:
    static void closeItem(void* h) { unzCloseCurrentFile(h); }
};

// Bytes per read from the decompressor; cancellation is checked after each.
inline constexpr std::size_t kEntryReadBlock = 1024 * 1024;

// Receives the entry's bytes chunk by chunk.
using EntrySink = std::function<RESULT_CODE(const char* data, std::size_t size)>;
// Gives the block of kEntryReadBlock bytes the next read goes to (null: stop, the sink's
// failure); the sink then receives that block.
using EntryBuffers = std::function<char*()>;
// Told the bytes of the current entry written so far.
using EntryProgress = std::function<void(std::uint64_t written)>;

// Streams the current entry to `sink`; `unzCode` gets minizip's failing code. Reads go to a
// buffer of its own unless `buffers` gives them.
RESULT_CODE readCurrentEntry(unzFile archive, int& unzCode, const EntrySink& sink,
                             const EntryBuffers& buffers = {});
// Writes the current entry as the file `target` (through target + ".tmpNN").
RESULT_CODE _unZipCurrentFile(unzFile archive, const unz_file_info64& info,
                              const std::wstring& target, int& unzCode,
                              const EntryProgress& progress);
// Creates the symbolic link `target` whose target text is the entry's content. A target
// that is absolute, has a drive or network prefix or a ".." component is refused.
RESULT_CODE extractSymlink(unzFile archive, const unz_file_info64& info, const std::wstring& target,
                           int& unzCode, const EntryProgress& progress);
// Sets the entry's (local) modification time on a file; directories keep theirs.
void setEntryTime(const std::wstring& path, const unz_file_info64& info);

// minizip's file functions with an open function that takes a wide path (passed through
// the file-name argument unchanged).
void fillWidePathFileFunctions(zlib_filefunc64_def* functions);

// True when a relative name (either separator) is absolute, carries a drive or network
// prefix, has a ".." component or holds a NUL byte.
bool leavesDirectory(const std::string& name);

}  // namespace Launcher
