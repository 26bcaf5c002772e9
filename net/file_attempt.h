#pragma once
// One attempt of a file download against one full URL: resume offset, size check, file sink
// and progress. Shared by downloadToFile, downloadRangeToFile and downloadCached.
#include <cstdint>
#include <string>

#include "core/result_codes.h"
#include "net/download.h"
#include "util/owner.h"

namespace Launcher {

// Receive buffer of file transfers: large enough that loopback and fast CDN transfers are not
// bound by libcurl's default 16 KiB reads (libcurl caps it at 512 KiB).
inline constexpr long kFileReceiveBufferBytes = 512 * 1024;

// Bytes [start, start + length) of a remote file.
struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

// Runs one transfer of `url` into `file`, continuing from its current length. SUCCESS,
// NOT_MODIFIED (304), FAIL_TO_RESUME_DOWNLOAD (416), MISMATCH_FILE_SIZE (the response does
// not complete the file to `expectedSize`, 0 meaning unknown, or its body runs past it: the
// transfer stops before the file grows beyond `expectedSize`), NOT_ENOUGH_DISK_FREE_SPACE (a
// write failed for lack of space), FAIL_TO_DOWNLOAD (transfer error, refused status, other
// failed write, stall, cancellation) or INVALID_FILE (no stream). Progress goes to `run`, whose
// cancel stops the transfer (null: no run).
// With `range` the file holds the range's first bytes (fewer than its length, at most
// INT64_MAX) and the attempt asks for the rest of the range only; `expectedSize` must be the
// range's length. Only a 206 is accepted: another success status gives FAIL_TO_RESUME_DOWNLOAD
// and a Content-Range other than the bytes asked for MISMATCH_FILE_SIZE, both before a byte
// is written; a body that ends before the range does gives MISMATCH_FILE_SIZE as well.
RESULT_CODE runFileAttempt(const std::string& url, const DownloadHooks& hooks, _Util::FilePtr& file,
                           std::int64_t expectedSize, RunServices* run,
                           const ByteRange* range = nullptr);

// Empties a download's file (logged when that fails); false when it could not.
bool emptyDownloadFile(_Util::FilePtr& file);

}  // namespace Launcher
