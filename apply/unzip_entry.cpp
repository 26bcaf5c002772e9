// Writing one zip entry: as a file through a temporary name, or as a symbolic link.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "apply/entry_names.h"
#include "apply/file_ops.h"
#include "apply/unzip.h"
#include "apply/unzip_entry.h"
#include "apply/unzip_writer.h"
#include "apply/zip_host.h"
#include "core/file_error_sink.h"
#include "core/log.h"
#include "core/run_services.h"
#include "core/strings.h"
#include "platform/files.h"
#include "platform/system.h"

namespace Launcher {
namespace {

// Entries up to this size are written directly; larger ones through a writer thread.
constexpr std::uint64_t kDirectWriteLimit = 2 * EntryFileWriter::kBlockSize;
// A link's target is held in memory.
constexpr std::size_t kMaxLinkTarget = 4096;
constexpr int kDosBaseYear = 1980;
constexpr std::int64_t kSecondsPerMinute = 60;

// Programs in a package (the app loader, the launcher) must stay runnable where the system
// has execute bits: an entry whose mode has any of them gets owner rwx and the group/other
// read and execute bits it names. Write bits beyond the owner's are never granted.
void keepExecutableBits(std::FILE* file, const ZipEntryInfo& entry) {
    constexpr std::uint32_t kExecuteBits = 0111;
    const std::uint32_t mode =
        ZipHost::forVersionMadeBy(entry.versionMadeBy).mode(entry.externalAttributes);
    if ((mode & kExecuteBits) == 0)
        return;
    platform::SysError err;
    platform::setStreamPermissions(file, (mode & 0755) | 0700, err);
}

}  // namespace

std::int64_t entryTime(const ZipEntryInfo& entry) {
    // mktime reads the time zone on every call; entries of one package mostly share their
    // hour, whose start is converted once. Minutes and seconds add linearly within it.
    struct Cache {
        bool valid = false;
        std::uint32_t key = 0;
        std::int64_t hourStart = 0;
    };
    thread_local Cache cache;
    const unsigned date = entry.dosDate;
    const unsigned time = entry.dosTime;
    const unsigned hour = time >> 11;
    const std::uint32_t key = (static_cast<std::uint32_t>(date) << 5) | hour;
    if (!cache.valid || cache.key != key) {
        // In 64 bits: zip times reach 2107, a 32-bit time_t ends in 2038.
        cache.hourStart = platform::localTimeToUnixSeconds(
            static_cast<int>(date >> 9) + kDosBaseYear, static_cast<int>((date >> 5) & 0x0F),
            static_cast<int>(date & 0x1F), static_cast<int>(hour), 0, 0);
        cache.key = key;
        cache.valid = true;
    }
    const std::int64_t minutes = (time >> 5) & 0x3F;
    const std::int64_t seconds = (time & 0x1F) * 2;
    return cache.hourStart + minutes * kSecondsPerMinute + seconds;
}

RESULT_CODE readCurrentEntry(ZipArchive& archive, const ZipEntryInfo& entry, int& unzCode,
                             const EntrySink& sink, const EntryBuffers& buffers,
                             const RunServices* run) {
    return archive.read(entry, unzCode, sink, buffers, [run] { return cancelRequested(run); });
}

namespace {

void recordStreamFailure(WrittenEntry& written, const char* where, long code, std::string text) {
    if (written.failureCount == WrittenEntry::kMaxFailures)
        return;
    written.failures[written.failureCount++] = StreamFailure{where, code, std::move(text)};
}

void recordStreamError(WrittenEntry& written, const char* where) {
    const platform::SysError e = platform::lastStreamError();
    recordStreamFailure(written, where, e.code, e.text);
}

}  // namespace

WrittenEntry writeEntryToTemp(ZipArchive& archive, const ZipEntryInfo& entry,
                              const std::wstring& target, std::int64_t modified,
                              const EntryProgress& progress, EntryBlockPool* pool,
                              const std::function<bool()>& cancelled) {
    WrittenEntry result;
    _Util::FilePtr out;
    platform::SysError err;
    const std::wstring tmp = createTempFile(target.c_str(), out, err);
    if (tmp.empty()) {
        if (!err.failed()) {
            result.result = FAIL_TO_PREPARE_TMP_FILE;
            return result;
        }
        recordStreamFailure(result, "ofstream.open", err.code, err.text);
        result.result = FAIL_TO_OPEN_FILE;
        return result;
    }
    // The blocks are large already: each goes to the file in one write, without a copy.
    std::setvbuf(out.get(), nullptr, _IONBF, 0);
    std::unique_ptr<EntryBlockPool> ownPool;  // outlives the writer that gives blocks back
    std::unique_ptr<EntryFileWriter> writer;
    if (entry.uncompressedSize > kDirectWriteLimit) {
        if (!pool)
            pool = (ownPool = std::make_unique<EntryBlockPool>()).get();
        writer = std::make_unique<EntryFileWriter>(out.get(), *pool);
    }
    std::uint64_t written = 0;
    auto sink = [&](const char* data, std::size_t size) {
        platform::clearStreamError();
        const bool ok =
            writer ? writer->commit(data, size) : std::fwrite(data, 1, size, out.get()) == size;
        if (!ok) {
            logMessage("[_unZipCurrentFile] fs.write exception!! %s",
                       (writer ? writer->error() : platform::lastStreamError()).text.c_str());
            return FAIL_TO_WRITE_FILE;
        }
        written += size;
        progress(written);
        return SUCCESS;
    };
    EntryBuffers buffers;
    if (writer)
        buffers = [&] {
            char* block = writer->acquire();
            if (!block)
                logMessage("[_unZipCurrentFile] fs.write exception!! %s",
                           writer->error().text.c_str());
            return block;
        };
    int unzCode = 0;
    RESULT_CODE r = archive.read(entry, unzCode, sink, buffers, cancelled);
    if (writer && !writer->finish() && r == SUCCESS) {
        logMessage("[_unZipCurrentFile] fs.write exception!! %s", writer->error().text.c_str());
        r = FAIL_TO_WRITE_FILE;
    }
    writer.reset();
    // A flush or close that fails leaves a short file: it must not replace the target.
    platform::clearStreamError();
    bool complete = true;
    if (std::fflush(out.get()) != 0) {
        recordStreamError(result, "ofstream.flush");
        complete = false;
    }
    if (r == SUCCESS && complete) {
        // On the open file: no lookup of its name, and nothing written after it.
        platform::setStreamTime(out.get(), modified, err);
        keepExecutableBits(out.get(), entry);
    }
    platform::clearStreamError();
    if (!out.close()) {
        recordStreamError(result, "ofstream.close");
        complete = false;
    }
    if (r == SUCCESS && !complete)
        r = FAIL_TO_WRITE_FILE;
    result.result = r;
    result.unzCode = unzCode;
    if (r != SUCCESS)
        removeFile(tmp.c_str());
    else
        result.tmp = tmp;
    return result;
}

void reportStreamFailures(const WrittenEntry& written) {
    for (std::size_t i = 0; i < written.failureCount; ++i) {
        const StreamFailure& f = written.failures[i];
        reportFileError(f.where, f.code, f.text.c_str());
    }
}

RESULT_CODE commitEntryFile(const std::wstring& tmp, const std::wstring& target) {
    // A plain rename replaces the target in one step where the system allows it; a target
    // that is in use, or a directory, takes the full replace rule.
    platform::SysError err;
    if (platform::movePath(tmp, target, err))
        return SUCCESS;
    if (isDirectory(target.c_str()) && !removeAll(target.c_str())) {
        removeFile(tmp.c_str());
        logMessage("\n\t- exists directory to write file : %s", toUtf8(target).c_str());
        return FAIL_TO_REMOVE_DIRECTORY;
    }
    const RESULT_CODE r = replaceFile(tmp.c_str(), target.c_str());
    if (r != SUCCESS)
        removeFile(tmp.c_str());
    return r;
}

RESULT_CODE _unZipCurrentFile(ZipArchive& archive, const ZipEntryInfo& entry,
                              const std::wstring& target, int& unzCode,
                              const EntryProgress& progress, EntryBlockPool* pool,
                              const RunServices* run) {
    const WrittenEntry written =
        writeEntryToTemp(archive, entry, target, entryTime(entry), progress, pool,
                         [run] { return cancelRequested(run); });
    reportStreamFailures(written);
    unzCode = written.unzCode;
    if (written.result != SUCCESS)
        return written.result;
    return commitEntryFile(written.tmp, target);
}

RESULT_CODE extractSymlink(ZipArchive& archive, const ZipEntryInfo& entry,
                           const std::wstring& target, int& unzCode, const EntryProgress& progress,
                           const RunServices* run) {
    std::string content;
    std::uint64_t counter = 0;
    RESULT_CODE r = readCurrentEntry(
        archive, entry, unzCode,
        [&](const char* data, std::size_t size) {
            if (size > kMaxLinkTarget - content.size())
                return FAIL_TO_UNZIP;
            content.append(data, size);
            counter += size;
            progress(counter);
            return SUCCESS;
        },
        {}, run);
    if (r != SUCCESS)
        return r;
    if (leavesDirectory(content))
        return FAIL_TO_UNZIP;
    if (isDirectory(target.c_str()) && !removeAll(target.c_str())) {
        logMessage("\n\t- exists directory to write file : %s", toUtf8(target).c_str());
        return FAIL_TO_REMOVE_DIRECTORY;
    }
    const std::wstring linkTarget = fromUtf8(content);
    createSymlink(linkTarget.c_str(), target.c_str());
    platform::SysError err;
    platform::setFileTime(target, entryTime(entry), err);
    return SUCCESS;
}

}  // namespace Launcher
