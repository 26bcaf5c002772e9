#pragma once
// The two steps of writing one file entry, so that the first can run on another thread:
// writing the entry to a temporary name beside its target, then moving it into place.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "apply/unzip.h"
#include "apply/zip_archive.h"
#include "core/result_codes.h"

namespace Launcher {

class EntryBlockPool;

// The share of an entry of `size` bytes that `written` bytes are, as progress shows it (1
// for an empty entry).
inline float entryFraction(std::uint64_t written, std::uint64_t size) {
    return size ? static_cast<float>(static_cast<double>(written) / static_cast<double>(size))
                : 1.0f;
}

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
