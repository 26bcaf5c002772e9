/*
 * Replaces broken installed files with bytes cut from the full package. repairFiles drops entries
 * behind links, lets planRepairRanges group the rest, and then takes one range at a time: download
 * it to a file in the temporary folder, open that file as a slice of the zip, and pass each entry
 * to repairEntry. An entry is unpacked to a temporary file beside the work, hashed and only then
 * committed over its target. The first failure ends the run, and the report tells what was done up
 * to then.
 */
#include "update/file_repair.h"

#include <algorithm>

#include "apply/entry_names.h"
#include "apply/file_ops.h"
#include "apply/unzip.h"
#include "apply/unzip_entry.h"
#include "apply/zip_archive.h"
#include "config/storage_layout.h"
#include "core/log.h"
#include "core/progress_span.h"
#include "core/strings.h"
#include "net/download.h"
#include "platform/files.h"
#include "update/checksum.h"
#include "update/installed_files.h"

namespace Launcher {

namespace {

// True when a folder on the way from `dir` to the entry is a link: nothing is written through
// a link that stands in the component's folder, as the extraction does.
bool passesThroughLink(const std::wstring& dir, const std::string& path) {
    // Tests the part before each separator, so "a/b/c.dat" checks "a" and "a/b" but not the file
    // itself. A separator at position 0 has no folder before it and is passed over.
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (isEntrySeparator(path[i]) && i > 0 &&
            platform::isSymlink(installedFilePath(dir, path.substr(0, i))))
            return true;
    }
    return false;
}

// `tmp` has to end with a separator, as the name is appended directly. Both bounds are in the
// name, for example "p.zip.0-1200.range", so a later run with other ranges does not append to
// bytes of this one.
std::wstring rangeFileName(const std::wstring& tmp, const std::wstring& packageName,
                           const RepairRange& range) {
    return tmp + packageName + L"." + std::to_wstring(range.start) + L"-" +
           std::to_wstring(range.end) + L".range";
}

// Writes one entry of the fetched range in place of its broken file.
RESULT_CODE repairEntry(ZipArchive& slice, const FileIndexEntry& entry, const std::wstring& dir,
                        RunServices* run) {
    // The steps run from harmless to final: up to the commit at the end, the target keeps its old
    // content.
    const std::wstring target = installedFilePath(dir, entry.path);
    const std::wstring parent = parentPath(target);
    if (!parent.empty() && !createDirectories(parent.c_str()))
        return FAIL_TO_CREATE_DIRECTORY;
    const ZipEntryInfo info = zipEntryOf(entry);
    // The progress callback does nothing because progress is counted over the downloaded bytes;
    // cancelling is still polled while the entry is written.
    WrittenEntry written = writeEntryToTemp(
        slice, info, target, entryTime(info), [](std::uint64_t) {}, nullptr,
        [run] { return cancelRequested(run); });
    if (written.result != SUCCESS) {
        reportStreamFailures(written);
        logMessage("repair %s failed : %s", entry.path.c_str(), ResultCodeName(written.result));
        return written.result;
    }
    // The CRC the extraction checked is no defence against a hostile mirror; the index's
    // SHA-256 is.
    if (fileDigestHex(written.tmp, DigestKind::sha256) != entry.sha256) {
        logMessage("repair %s : the fetched file does not match its SHA-256", entry.path.c_str());
        removeFile(written.tmp.c_str());
        return INVALID_FILE;
    }
    return commitEntryFile(written.tmp, target);
}

}  // namespace

// Entries are sorted by `offset` since the joining below compares each one with the last range
// alone.
std::vector<RepairRange> planRepairRanges(std::vector<const FileIndexEntry*> broken,
                                          std::uint64_t mergeGap) {
    std::sort(broken.begin(), broken.end(), [](const FileIndexEntry* a, const FileIndexEntry* b) {
        return a->offset < b->offset;
    });
    std::vector<RepairRange> ranges;
    for (const FileIndexEntry* e : broken) {
        // The first comparison keeps the unsigned subtraction from wrapping when an entry starts
        // before the last range ends; such an entry opens a range of its own. With the default
        // gap, [0, 100) and [1100, 1200) lie 1000 bytes apart and become [0, 1200); a gap of
        // exactly `mergeGap` still joins.
        if (!ranges.empty() && e->offset >= ranges.back().end &&
            e->offset - ranges.back().end <= mergeGap) {
            ranges.back().end = std::max(ranges.back().end, e->end());
            ranges.back().entries.push_back(e);
            continue;
        }
        RepairRange range;
        range.start = e->offset;
        range.end = e->end();
        range.entries.push_back(e);
        ranges.push_back(std::move(range));
    }
    return ranges;
}

// With a package of 1000 bytes, 500 broken bytes still go by ranges and 501 do not.
bool repairByRanges(std::uint64_t brokenBytes, std::uint64_t packageSize) {
    return packageSize == 0 ||
           static_cast<double>(brokenBytes) <= kMaxRepairShare * static_cast<double>(packageSize);
}

// SUCCESS does not mean that all of `broken` was repaired: entries behind a link end up in
// report.skipped, so callers have to look there too. The report holds the caller's pointers, so
// the index entries must outlive it.
RESULT_CODE repairFiles(const std::vector<const FileIndexEntry*>& broken, const std::wstring& dir,
                        const std::string& packageUrl, const std::wstring& tmp,
                        const std::wstring& packageName, RunServices* run, RepairReport& report) {
    report = RepairReport{};
    std::vector<const FileIndexEntry*> wanted;
    for (const FileIndexEntry* e : broken) {
        if (passesThroughLink(dir, e->path)) {
            logMessage("repair skips %s : a link on its way", e->path.c_str());
            report.skipped.push_back(e);
        } else {
            wanted.push_back(e);
        }
    }
    const std::vector<RepairRange> ranges = planRepairRanges(wanted);
    // The total includes the gaps swallowed by joined ranges, as these are downloaded as well.
    std::uint64_t total = 0;
    for (const RepairRange& range : ranges)
        total += range.end - range.start;
    RESULT_CODE r = ensureDirectorySpace(tmp.c_str(), total, launcherDir());
    if (r != SUCCESS)
        return r;
    ProgressSpan span(run, static_cast<double>(total));
    RunServices* spanRun = run ? &span : nullptr;
    std::uint64_t before = 0;
    for (const RepairRange& range : ranges) {
        const std::uint64_t length = range.end - range.start;
        // Each range takes its share of the total: with ranges of 300 and 100 bytes, the second
        // covers the last quarter.
        span.setPart(static_cast<double>(before), static_cast<double>(length));
        before += length;
        const std::wstring rangePath = rangeFileName(tmp, packageName, range);
        {
            // Append mode keeps what an earlier run left in the file, which is what lets the
            // transfer continue. The block ends the handle's life before the file is opened as a
            // zip or removed.
            _Util::FilePtr file(platform::openFile(rangePath, "ab"));
            if (!file) {
                logMessage("Fail to open file %s", toUtf8(rangePath).c_str());
                return FAIL_TO_OPEN_FILE;
            }
            ++report.requests;
            r = downloadRangeToFile(packageUrl.c_str(), range.start, length, file, spanRun);
            // Buffered bytes may fail to reach the disk only at the close, so its result decides
            // too.
            if (r == SUCCESS && !file.close())
                r = FAIL_TO_WRITE_FILE;
        }
        if (r != SUCCESS) {
            // A cut transfer is continued by the next run; anything else is fetched afresh.
            if (r != USERCANCELED && r != NOT_ENOUGH_DISK_FREE_SPACE && r != FAIL_TO_DOWNLOAD)
                removeFile(rangePath.c_str());
            return r;
        }
        report.bytes += length;
        {
            ZipArchive slice;
            // The file's first byte is byte range.start of the package, while the entries' offsets
            // count from the package's start; the slice needs that base to find them.
            if (slice.openSlice(rangePath, range.start) != kZipOk) {
                r = FAIL_TO_OPEN_ZIP_FILE;
            } else {
                for (const FileIndexEntry* e : range.entries) {
                    r = repairEntry(slice, *e, dir, run);
                    if (r != SUCCESS)
                        break;
                    logMessage("repaired %s", e->path.c_str());
                    report.repaired.push_back(e);
                }
            }
        }
        // Removed after a failed entry as well, so that the next run does not resume from bytes
        // that did not yield a good file.
        removeFile(rangePath.c_str());
        if (r != SUCCESS)
            return r;
    }
    if (run)
        run->setProgress(1.0f);
    return SUCCESS;
}

}  // namespace Launcher
