// Writing one zip entry: as a file through a temporary name, or as a symbolic link.
#include <ctime>
#include <memory>

#include "apply/file_ops.h"
#include "apply/unzip.h"
#include "apply/unzip_writer.h"
#include "core/file_error_sink.h"
#include "core/log.h"
#include "core/run_services.h"
#include "core/strings.h"
#include "platform/files.h"

namespace Launcher {
namespace {

// Entries up to this size are written directly; larger ones through a writer thread.
constexpr std::uint64_t kDirectWriteLimit = 2 * EntryFileWriter::kBlockSize;
// A link's target is held in memory.
constexpr std::size_t kMaxLinkTarget = 4096;
constexpr int kTmBaseYear = 1900;

void streamError(const char* name) {
    const platform::SysError e = platform::lastStreamError();
    reportFileError(name, e.code, e.text.c_str());
}

bool refusedLinkTarget(const std::string& target) {
    return leavesDirectory(target);
}

}  // namespace

RESULT_CODE readCurrentEntry(unzFile archive, int& unzCode, const EntrySink& sink,
                             const EntryBuffers& buffers) {
    const int opened = unzOpenCurrentFile(archive);
    unzCode = opened;
    if (opened != UNZ_OK) {
        logMessage("unzOpenCurrentFile ret %d", opened);
        return FAIL_TO_OPEN_ZIP_ITEM;
    }
    _UnzipItem item(archive);
    if (isCancelRequested())
        return USERCANCELED;
    std::unique_ptr<char[]> own;
    if (!buffers)
        own.reset(new char[kEntryReadBlock]);
    for (;;) {
        char* block = buffers ? buffers() : own.get();
        if (!block)
            return FAIL_TO_WRITE_FILE;
        const int n = unzReadCurrentFile(archive, block, kEntryReadBlock);
        if (n == 0)
            break;
        if (n < 0) {
            unzCode = n;
            logMessage("unzReadCurrentFile ret %d", n);
            return FAIL_TO_READ_ZIP_ITEM;
        }
        const RESULT_CODE r = sink(block, static_cast<std::size_t>(n));
        if (r != SUCCESS)
            return r;
        if (isCancelRequested())
            return USERCANCELED;
    }
    // minizip compares the CRC only when the entry is closed after its last byte.
    const int closed = item.close();
    if (closed == UNZ_CRCERROR) {
        unzCode = closed;
        logMessage("unzCloseCurrentFile ret %d", closed);
        return FAIL_TO_READ_ZIP_ITEM;
    }
    return SUCCESS;
}

RESULT_CODE _unZipCurrentFile(unzFile archive, const unz_file_info64& info,
                              const std::wstring& target, int& unzCode,
                              const EntryProgress& progress) {
    unzCode = 0;
    const std::wstring tmp = makeTempName(target.c_str(), nullptr);
    if (tmp.size() < 4)
        return FAIL_TO_PREPARE_TMP_FILE;
    platform::SysError err;
    _Util::FilePtr out(platform::openFile(tmp, "wb", &err));
    if (!out) {
        reportFileError("ofstream.open", err.code, err.text.c_str());
        return FAIL_TO_OPEN_FILE;
    }
    std::unique_ptr<EntryFileWriter> writer;
    if (info.uncompressed_size > kDirectWriteLimit)
        writer = std::make_unique<EntryFileWriter>(out.get());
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
    RESULT_CODE r = readCurrentEntry(archive, unzCode, sink, buffers);
    if (writer && !writer->finish() && r == SUCCESS) {
        logMessage("[_unZipCurrentFile] fs.write exception!! %s", writer->error().text.c_str());
        r = FAIL_TO_WRITE_FILE;
    }
    writer.reset();
    // A flush or close that fails leaves a short file: it must not replace the target.
    platform::clearStreamError();
    bool complete = true;
    if (std::fflush(out.get()) != 0) {
        streamError("ofstream.flush");
        complete = false;
    }
    platform::clearStreamError();
    if (!out.close()) {
        streamError("ofstream.close");
        complete = false;
    }
    if (r == SUCCESS && !complete)
        r = FAIL_TO_WRITE_FILE;
    if (r == SUCCESS) {
        setEntryTime(tmp, info);
        r = replaceFile(tmp.c_str(), target.c_str());
    }
    removeFile(tmp.c_str());
    return r;
}

RESULT_CODE extractSymlink(unzFile archive, const unz_file_info64& info, const std::wstring& target,
                           int& unzCode, const EntryProgress& progress) {
    std::string content;
    std::uint64_t counter = 0;
    RESULT_CODE r = readCurrentEntry(archive, unzCode, [&](const char* data, std::size_t size) {
        if (size > kMaxLinkTarget - content.size())
            return FAIL_TO_UNZIP;
        content.append(data, size);
        counter += size;
        progress(counter);
        return SUCCESS;
    });
    if (r != SUCCESS)
        return r;
    if (refusedLinkTarget(content))
        return FAIL_TO_UNZIP;
    const std::wstring linkTarget = fromUtf8(content);
    createSymlink(linkTarget.c_str(), target.c_str());
    setEntryTime(target, info);
    return SUCCESS;
}

void setEntryTime(const std::wstring& path, const unz_file_info64& info) {
    std::tm local{};
    local.tm_sec = static_cast<int>(info.tmu_date.tm_sec);
    local.tm_min = static_cast<int>(info.tmu_date.tm_min);
    local.tm_hour = static_cast<int>(info.tmu_date.tm_hour);
    local.tm_mday = static_cast<int>(info.tmu_date.tm_mday);
    local.tm_mon = static_cast<int>(info.tmu_date.tm_mon);
    const int year = static_cast<int>(info.tmu_date.tm_year);
    local.tm_year = year > kTmBaseYear ? year - kTmBaseYear : year;
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    // Directories keep the time they got when created.
    if (path.empty() || platform::entryKind(path) == platform::EntryKind::directory)
        return;
    platform::SysError err;
    platform::setFileTime(path, static_cast<std::int64_t>(t), err);
}

}  // namespace Launcher
