#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "apply/file_ops.h"
#include "core/log.h"
#include "core/strings.h"
#include "net/download.h"
#include "platform/files.h"
#include "update/checksum.h"
#include "update/download_digest.h"
#include "update/update_info.h"

namespace Launcher {

namespace {
constexpr const wchar_t kPartSuffix[] = L".part";
// Bytes of a package download gathered before they go to the file: what a full disk or a
// killed process loses of a download is at most this much, which the next run fetches again.
constexpr std::size_t kPackageWriteBuffer = 256 * 1024;

// A complete earlier download, taken without transfer.
bool isComplete(const std::wstring& dest, std::int64_t size) {
    if (!isFile(dest.c_str()))
        return false;
    const std::int64_t existing = fileSize(dest.c_str());
    return existing != 0 && (size == 0 || size == existing);
}

// A ".part" file longer than the item can never be completed by a resume; left in place it
// would only take disk space from every later run.
void dropOversizedPart(const std::wstring& part, std::int64_t size) {
    if (size <= 0 || !isFile(part.c_str()))
        return;
    const std::int64_t length = fileSize(part.c_str());
    if (length <= size)
        return;
    logMessage("remove oversized download %s (%lld > %lld)", toUtf8(part).c_str(),
               static_cast<long long>(length), static_cast<long long>(size));
    removeFile(part.c_str());
}

}  // namespace

std::int64_t CUpdateINFO::Item::downloadedBytes(const std::wstring& dest) const {
    if (isComplete(dest, size))
        return size != 0 ? size : fileSize(dest.c_str());
    const std::wstring part = dest + kPartSuffix;
    dropOversizedPart(part, size);
    if (!isFile(part.c_str()))
        return 0;
    const std::int64_t length = fileSize(part.c_str());
    return length > 0 ? length : 0;
}

RESULT_CODE CUpdateINFO::Item::download(const std::wstring& dest, bool resume,
                                        RunServices* run) const {
    if (resume && isComplete(dest, size)) {
        // A package an earlier run left here: used only when it is still this item.
        if (verifyChecksum(dest, checksum) == SUCCESS)
            return SUCCESS;
        removeFile(dest.c_str());
    }
    const std::wstring part = dest + kPartSuffix;
    dropOversizedPart(part, size);
    // A ".part" file as long as the item has nothing left to resume (a range after its end is
    // refused): it is checked as it is and either taken or fetched again.
    if (resume && size > 0 && isFile(part.c_str()) && fileSize(part.c_str()) == size) {
        if (verifyChecksum(part, checksum) == SUCCESS)
            return replaceFile(part.c_str(), dest.c_str(), ReplaceKind::scratch);
        logMessage("discard complete download %s", toUtf8(part).c_str());
        removeFile(part.c_str());
    }
    // Declared before the stream, which writes through it until it is closed.
    std::unique_ptr<char[]> buffer;
    _Util::FilePtr file(platform::openFile(part, "ab"));
    if (!file) {
        logMessage("Fail to open file %s", toUtf8(part).c_str());
        return FAIL_TO_OPEN_FILE;
    }
    // The transfer hands over 16 KiB at a time: through the stream's own small buffer that is
    // two system calls per piece, through this one one call per 16 pieces.
    buffer.reset(new char[kPackageWriteBuffer]);
    std::setvbuf(file.get(), buffer.get(), _IOFBF, kPackageWriteBuffer);
    // The package is hashed as it arrives, so that checking it needs no second read of the
    // file; a package that does not match its checksum is refused on the endpoint that sent
    // it, so that the next one can deliver the publisher's.
    const DigestKind kind = parseChecksum(checksum).kind;
    std::unique_ptr<CDownloadDigest> follow;
    std::function<RESULT_CODE()> check;
    if (kind != DigestKind::none) {
        follow = std::make_unique<CDownloadDigest>(kind, part);
        check = [this, &part, &file, &follow] {
            const std::optional<std::uint64_t> length = platform::streamSize(file.get());
            const FileDigest d =
                length ? follow->digestOf(static_cast<std::int64_t>(*length)) : FileDigest{};
            return verifyChecksum(part, checksum, &d);
        };
    }
    RESULT_CODE r = downloadToFile(url.c_str(), file, resume, size, check, run,
                                   follow ? follow->hooks() : DownloadHooks{});
    follow.reset();
    if (r != SUCCESS) {
        // Bytes of another body, bytes that no endpoint completed to the checksum, or bytes
        // whose continuation cannot be checked against a size would only make the next run's
        // space check fail.
        if (r == MISMATCH_FILE_SIZE || r == INVALID_FILE ||
            (r == NOT_ENOUGH_DISK_FREE_SPACE && size == 0)) {
            file.close();
            removeFile(part.c_str());
        }
        return r;
    }
    // A stream that could not flush its last bytes holds a truncated package. The package
    // itself is not flushed to the disk: its checksum judges it before use, and a package lost
    // to a power cut is fetched again.
    if (!file.close()) {
        logMessage("Fail to write file %s", toUtf8(part).c_str());
        return FAIL_TO_WRITE_FILE;
    }
    return replaceFile(part.c_str(), dest.c_str(), ReplaceKind::scratch);
}

}  // namespace Launcher
