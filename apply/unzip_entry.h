#pragma once
// The two steps of writing one file entry, so that the first can run on another thread:
// writing the entry to a temporary name beside its target, then moving it into place.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "apply/unzip.h"
#include "apply/zip_archive.h"
#include "core/result_codes.h"

namespace Launcher {

class EntryBlockPool;

// Where an entry's bytes lie among those of the whole package: the progress shown runs once
// from 0 to 1 over the package, so that it moves with a package of many small files too.
struct PackageShare {
    std::uint64_t before = 0;  // uncompressed bytes of the entries before it
    std::uint64_t total = 0;   // uncompressed bytes of every entry

    // The fraction shown when `written` bytes of the entry are written (1 for an empty
    // package).
    float fraction(std::uint64_t written) const {
        if (total == 0)
            return 1.0f;
        const double done = static_cast<double>(before) + static_cast<double>(written);
        return static_cast<float>(std::min(1.0, done / static_cast<double>(total)));
    }
};

// A failure of the temporary file's stream, reported when its entry's turn comes.
struct StreamFailure {
    const char* where = nullptr;  // "ofstream.open", "ofstream.flush", "ofstream.close"
    long code = 0;
    std::string text;
};

struct WrittenEntry {
    // Holds the entry's complete content when `result` is SUCCESS; empty otherwise (a failed
    // write removes its temporary file).
    std::wstring tmp;
    RESULT_CODE result = SUCCESS;
    int unzCode = 0;
    // The stream's failures in the order they happened.
    static constexpr std::size_t kMaxFailures = 3;
    StreamFailure failures[kMaxFailures];
    std::size_t failureCount = 0;
};

// Writes `entry` to target + ".tmpNN" with the time `modified` (entryTime(entry), converted
// by the caller: the C library's time zone conversion is not for several threads at once)
// and the entry's execute bits; `target` itself is not touched. `cancelled` is asked after
// every block (USERCANCELED).
WrittenEntry writeEntryToTemp(ZipArchive& archive, const ZipEntryInfo& entry,
                              const std::wstring& target, std::int64_t modified,
                              const EntryProgress& progress, EntryBlockPool* pool,
                              const std::function<bool()>& cancelled);
// Tells the file error sink what the entry's stream failed at.
void reportStreamFailures(const WrittenEntry& written);
// Moves the finished `tmp` onto `target` with the replace rule (a directory in the way is
// removed first: FAIL_TO_REMOVE_DIRECTORY when it cannot be); `tmp` is gone afterwards.
RESULT_CODE commitEntryFile(const std::wstring& tmp, const std::wstring& target);

}  // namespace Launcher
