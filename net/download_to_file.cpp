#include <cstdio>
#include <optional>

#include "core/log.h"
#include "core/run_services.h"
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
            if (!emptyDownloadFile(file))
                req.cancel();
        };
    }
    // One transfer from `url` and the check of what the file then holds. `refused` tells
    // whether the check (not the transfer) failed; the file is then empty again, so that what
    // this endpoint sent is never continued by another.
    auto transfer = [&](const std::string& url, bool& refused) {
        refused = false;
        RESULT_CODE r = runFileAttempt(url, hooks, file, expectedSize, run);
        if (r != SUCCESS || !checkComplete)
            return r;
        if (std::fflush(file.get()) != 0)
            return FAIL_TO_WRITE_FILE;
        r = checkComplete();
        if (r != SUCCESS) {
            refused = true;
            emptyDownloadFile(file);
        }
        return r;
    };
    return URLConfig::tryFallbacks(
        URLConfig::cdnUrls(), relativePath ? relativePath : "",
        [&](const std::string& url) {
            const std::optional<std::uint64_t> held = platform::streamSize(file.get());
            const bool continued = resume && held && *held > 0;
            bool refused = false;
            RESULT_CODE r = transfer(url, refused);
            // The bytes the file held came from an earlier attempt or run: a range past their
            // end (the file may already be complete) or a joined file that fails the check
            // says nothing against this endpoint, which is asked for the whole file once.
            if (!continued || !(r == FAIL_TO_RESUME_DOWNLOAD || refused) || cancelRequested(run))
                return r;
            if (r == FAIL_TO_RESUME_DOWNLOAD && !emptyDownloadFile(file))
                return r;
            logMessage("download again whole : %s", url.c_str());
            return transfer(url, refused);
        },
        run);
}

}  // namespace Launcher
