#pragma once
// The file index of a full package: for every file entry its path, size and SHA-256, and where
// its bytes lie in the zip, so that a launcher can check an installed component against it
// and fetch a single entry as a byte range of the package. The publisher writes it beside the
// package; the launcher keeps the index of the installed version in its storage folder.
//
//   {"file_index": 1,
//    "files": [{"path": "bin/a.dat", "size": 10, "sha256": "<64 hex>", "offset": 0,
//               "data": 39, "csize": 12, "method": 8, "crc": 123, "time": 1234,
//               "attr": 2176057344, "made": 798}, ...]}
//
// "offset" is the local header's, "data" where the entry's compressed bytes begin, "csize"
// their length; "time" is the DOS date (high 16 bits) and time (low 16 bits); "attr" and
// "made" are the central directory's external attributes and version made by.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "apply/zip_archive.h"
#include "core/result_codes.h"

namespace Launcher {

inline constexpr int kFileIndexFormat = 1;
// An index is read into memory whole: about 240 bytes a file, so this holds some 270,000
// files.
inline constexpr std::size_t kMaxFileIndexBytes = 64u * 1024 * 1024;
inline constexpr std::size_t kMaxFileIndexEntries = 270000;

struct FileIndexEntry {
    std::string path;  // as stored in the package, "/" between levels
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hexadecimal
    std::uint64_t offset = 0;
    std::uint64_t data = 0;
    std::uint64_t csize = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint32_t time = 0;
    std::uint32_t attr = 0;
    std::uint16_t made = 0;

    // Where the entry's local header, name, extra field and compressed bytes end.
    std::uint64_t end() const { return data + csize; }
};

struct FileIndex {
    std::vector<FileIndexEntry> files;
};

// Reads an index document. INVALID_FORMAT for a document of another format, a file entry with
// a missing or ill-typed member, a path that is empty, absolute or leaves the package's
// folder ("..", a drive), a SHA-256 that is not 64 hexadecimal digits, byte positions that do
// not follow one another (data before the header's end, past the end of the package when
// `packageSize` is known), a method other than stored (0) or deflated (8), or more than
// kMaxFileIndexEntries files. FAIL_TO_PARSE_JSON for text that is no JSON.
RESULT_CODE parseFileIndex(const char* text, std::size_t size, std::uint64_t packageSize,
                           FileIndex& out);
// The document of `index` (the form parseFileIndex reads).
std::string writeFileIndex(const FileIndex& index);

// The central directory record that reading the entry from the package needs.
ZipEntryInfo zipEntryOf(const FileIndexEntry& entry);
// The index entry of a package's record: everything but the SHA-256 and `data`.
FileIndexEntry indexEntryOf(const ZipEntryInfo& record);

}  // namespace Launcher
