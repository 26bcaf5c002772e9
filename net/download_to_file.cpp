/*
 * Downloads into a file the caller has already opened, trying the CDN base URLs in turn. All
 * attempts share that one stream, so its contents are settled between them: a hook empties it
 * before an attempt unless resuming, and a failed completeness check empties it afterwards.
 */
#include <cstdio>

#include "core/log.h"
#include "net/download.h"
#include "net/file_attempt.h"
#include "net/request_url.h"
#include "platform/files.h"

namespace Launcher {

RESULT_CODE downloadToFile(const char* relativePath, _Util::FilePtr& file, bool resume,
                           std::int64_t expectedSize,
                           const std::function<RESULT_CODE()>& checkComplete, RunServices* run,
                           const DownloadHooks& observe) {
    if (!file)
        return INVALID_FILE;
    DownloadHooks hooks;
    hooks.onStart = observe.onStart;
    hooks.onBytes = observe.onBytes;
    if (!resume) {
        hooks.before = [&file](CRequestURL& req) {
            // Without an empty file the attempt would append to stale bytes.
            if (!platform::truncateStream(file.get())) {
                logMessage("Fail to truncate download file");
                // Cancelling before the transfer starts makes its callbacks abort it, so nothing
                // is appended.
                req.cancel();
            }
        };
    }
    return URLConfig::tryFallbacks(
        URLConfig::cdnUrls(), relativePath ? relativePath : "",
        [&](const std::string& url) {
            RESULT_CODE r = runFileAttempt(url, hooks, file, expectedSize, run);
            if (r != SUCCESS || !checkComplete)
                return r;
            // The check may read the file by other means than this stream, so bytes still in the
            // stdio buffer must be written out first.
            if (std::fflush(file.get()) != 0)
                return FAIL_TO_WRITE_FILE;
            r = checkComplete();
            // What this endpoint sent is not kept for the next one to resume.
            if (r != SUCCESS && !platform::truncateStream(file.get()))
                logMessage("Fail to truncate download file");
            return r;
        },
        run);
}

}  // namespace Launcher
