#pragma once
// Unpacking a full package (a zip archive) over a component's directory.
#include <minizip/ioapi.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "apply/zip_archive.h"
#include "core/result_codes.h"
#include "core/run_services.h"

namespace Launcher {

// Unpacks every entry of `zipPath` into `destDir` (ending with the separator), each file
// through a temporary name. Entries written before a failure stay; the failing entry's old
// file is removed, unless it is the running program (platform::modulePath()) or a file of
// the player's. `launcherDir` tells the space check which folder is the installation's.
// Progress goes to `run`, whose cancel stops the unpacking (USERCANCELED; null: no run). File
// entries are written by `workers` threads (none: as many as the machine has, up to four; 0:
// the calling thread); what ends up in `destDir` is the same for every count.
//
// In names "\" separates levels as "/" does; names that leave `destDir` or that Windows cannot
// store are refused (FAIL_TO_UNZIP). Nothing is written through a link (symbolic link or junction)
// that was in `destDir` before: an entry whose path passes through one is skipped and logged,
// and the link stays, wherever it leads; an entry that passes through a link the package
// itself made is refused. `playersEntries` names entries directly in `destDir` (any case)
// that hold the player's data: package files join their folders and overwrite their files,
// but an entry that would replace one of their folders or links, put a link over one of their
// files, or need a folder where one of their files is, is skipped and logged.
RESULT_CODE unzipPackage(const wchar_t* zipPath, const wchar_t* destDir,
                         const std::wstring& launcherDir, RunServices* run,
                         std::optional<unsigned> workers = std::nullopt,
                         std::initializer_list<const wchar_t*> playersEntries = {});

// Checks a package before anything in `destDir` is touched: the archive opens, its central
// directory reads to its end, no entry name is refused (see unzipPackage), and the destination's
// volume has room for every entry plus the margin, counting `freedBytes` (what clearing the
// directory first will free) as available. The codes and events unzipPackage would give.
RESULT_CODE checkPackage(const wchar_t* zipPath, const wchar_t* destDir, std::uint64_t freedBytes,
                         const std::wstring& launcherDir);

// "UNZ_OK" .. "UNZ_CRCERROR"; other codes "[<decimal>]" in a buffer of the calling thread
// that its next such call overwrites.
const char* unzCodeName(int code);

// Told the bytes of the current entry written so far.
using EntryProgress = std::function<void(std::uint64_t written)>;

// Streams `entry` to `sink`; `unzCode` gets the failing code. Reads go to a buffer of the
// archive unless `buffers` gives them. The cancel of `run` is checked after each block
// (USERCANCELED; null: no run).
RESULT_CODE readCurrentEntry(ZipArchive& archive, const ZipEntryInfo& entry, int& unzCode,
                             const EntrySink& sink, const EntryBuffers& buffers = {},
                             const RunServices* run = nullptr);
class EntryBlockPool;
// Writes `entry` as the file `target` (through target + ".tmpNN"). A large entry's blocks come
// from `pool` when given (one extraction shares them), else from a pool of this call. The
// cancel of `run` stops it as it does readCurrentEntry.
RESULT_CODE _unZipCurrentFile(ZipArchive& archive, const ZipEntryInfo& entry,
                              const std::wstring& target, int& unzCode,
                              const EntryProgress& progress, EntryBlockPool* pool = nullptr,
                              const RunServices* run = nullptr);
// Creates the symbolic link `target` whose target text is the entry's content. A target
// that is absolute, has a drive or network prefix or a ".." component is refused.
RESULT_CODE extractSymlink(ZipArchive& archive, const ZipEntryInfo& entry,
                           const std::wstring& target, int& unzCode, const EntryProgress& progress,
                           const RunServices* run);
// The entry's DOS date and time, read as local time, in seconds since 1970.
std::int64_t entryTime(const ZipEntryInfo& entry);

}  // namespace Launcher
