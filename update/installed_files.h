#pragma once
// What the launcher knows of a component's installed files: the file index of the installed
// version, kept in the storage folder as it was published, and beside it each listed file's
// size and modification time as they were right after the launcher wrote the files. The
// player's kept entries are never listed: the launcher leaves them alone.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/result_codes.h"
#include "core/run_services.h"
#include "core/update_kind.h"
#include "update/file_index.h"
#include "update/update_info.h"

namespace Launcher {

struct FileStampRecord {
    std::string path;  // as the index has it
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // platform::FileStamp::modified when written
};

struct InstalledFiles {
    std::string version;  // the version the index describes
    // The full package the index describes, as the manifest named it: only a package of the
    // same size and checksum can serve its byte ranges.
    std::int64_t packageSize = 0;
    std::string packageChecksum;
    std::vector<FileStampRecord> files;  // in the index's order
};

// The kept index and the stamps of a component (storage folder, named after the component).
std::wstring installedIndexPath(UPDATE kind);
std::wstring installedStampsPath(UPDATE kind);

// Reads the stamps; false when they are missing or unreadable (the component is not checked).
bool loadInstalledFiles(const std::wstring& stampsPath, InstalledFiles& out);
bool saveInstalledFiles(const std::wstring& stampsPath, const InstalledFiles& files);
// Reads the kept index, whose entries must lie within a package of `packageSize` bytes.
RESULT_CODE loadInstalledIndex(UPDATE kind, std::uint64_t packageSize, FileIndex& out);
// Removes both files: what they describe is about to change.
void forgetInstalledFiles(UPDATE kind);

// The file of an indexed path below the component's folder `dir`.
std::wstring installedFilePath(const std::wstring& dir, const std::string& indexedPath);
// True when the path lies in (or is) one of the kept entries (ASCII case ignored).
bool underKeptEntry(const std::string& indexedPath, std::initializer_list<const wchar_t*> kept);

// After `kind` was installed or updated to `remote`: downloads the file index its manifest
// names over the CDN list through the temporary folder (a download like a package's, of the
// size the manifest gives, at most kMaxFileIndexBytes), refused unless it matches the SHA-256
// the manifest gives it, keeps it and records the stamps of the listed files. The earlier
// index is gone in every case; without an index in the manifest (an older publisher) nothing
// is recorded and the component is not checked. INVALID_FILE, the download's codes or the
// index's parse result when nothing could be kept.
RESULT_CODE recordInstalledFiles(UPDATE kind, const CUpdateINFO& remote, RunServices* run);

}  // namespace Launcher
