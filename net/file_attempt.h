#pragma once
// One attempt of a file download against one full URL: resume offset, size check, file sink
// and progress. Shared by downloadToFile and downloadCached.
#include <cstdint>
#include <string>

#include "core/result_codes.h"
#include "net/download.h"
#include "util/owner.h"

namespace Launcher {

// Receive buffer of file transfers: large enough that loopback and fast CDN transfers are not
// bound by libcurl's default 16 KiB reads (libcurl caps it at 512 KiB).
inline constexpr long kFileReceiveBufferBytes = 512 * 1024;

// Runs one transfer of `url` into `file`, continuing from its current length. SUCCESS,
// NOT_MODIFIED (304), FAIL_TO_RESUME_DOWNLOAD (416), MISMATCH_FILE_SIZE (the response does
// not complete the file to `expectedSize`, 0 meaning unknown, or its body runs past it: the
// transfer stops before the file grows beyond `expectedSize`), NOT_ENOUGH_DISK_FREE_SPACE (a
// write failed for lack of space), FAIL_TO_DOWNLOAD (transfer error, refused status, other
// failed write, stall, cancellation) or INVALID_FILE (no stream). Progress goes to `run`, whose
// cancel stops the transfer (null: no run).
RESULT_CODE runFileAttempt(const std::string& url, const DownloadHooks& hooks, _Util::FilePtr& file,
                           std::int64_t expectedSize, RunServices* run);

}  // namespace Launcher
