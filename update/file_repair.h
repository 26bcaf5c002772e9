#pragma once
// Repairing installed files one by one: each broken file is fetched as its entry's byte range
// of the full package on the CDN, inflated, checked against the index's SHA-256 and moved into
// place with the replace rule of the file operations.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result_codes.h"
#include "core/run_services.h"
#include "update/file_index.h"

namespace Launcher {

// Entries whose bytes lie closer than this are fetched as one range: a request costs more
// than reading past a small gap.
inline constexpr std::uint64_t kRangeMergeGap = 64 * 1024;
// When the broken files' bytes are more than this share of the package, the full package is
// fetched instead: it costs the same transfer and checks everything at once.
inline constexpr double kMaxRepairShare = 0.5;

// One request: the package's bytes [start, end) holding `entries` (in package order).
struct RepairRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::vector<const FileIndexEntry*> entries;
};

// The requests that fetch `broken`: sorted by position, neighbours closer than `mergeGap`
// joined into one range.
std::vector<RepairRange> planRepairRanges(std::vector<const FileIndexEntry*> broken,
                                          std::uint64_t mergeGap = kRangeMergeGap);
// Whether ranges are worth it for files whose compressed bytes are `brokenBytes` of a package
// of `packageSize` bytes (unknown size: always).
bool repairByRanges(std::uint64_t brokenBytes, std::uint64_t packageSize);

struct RepairReport {
    std::vector<const FileIndexEntry*> repaired;
    // Entries left alone because their path passes through a link in the folder.
    std::vector<const FileIndexEntry*> skipped;
    std::size_t requests = 0;
    std::uint64_t bytes = 0;  // fetched
};

// Repairs `broken` below `dir` from `packageUrl` (a path relative to each CDN base URL), the
// full package the index describes; the ranges go through the temporary folder `tmp`, named
// after `packageName` (a resumed run continues them). Progress runs once over the ranges'
// bytes. USERCANCELED and NOT_ENOUGH_DISK_FREE_SPACE as any download; FAIL_TO_RESUME_DOWNLOAD
// when no CDN answers ranges; INVALID_FILE when a fetched file does not match its SHA-256
// (it is not put in place); the codes of the transfer and the file operations otherwise.
// Files repaired before a failure stay repaired (in `report`).
RESULT_CODE repairFiles(const std::vector<const FileIndexEntry*>& broken, const std::wstring& dir,
                        const std::string& packageUrl, const std::wstring& tmp,
                        const std::wstring& packageName, RunServices* run, RepairReport& report);

}  // namespace Launcher
