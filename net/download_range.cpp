#include <limits>
#include <optional>

#include "core/log.h"
#include "core/run_services.h"
#include "net/download.h"
#include "net/file_attempt.h"
#include "platform/files.h"

namespace Launcher {

RESULT_CODE downloadRangeToFile(const char* relativePath, std::uint64_t start, std::uint64_t length,
                                _Util::FilePtr& file, RunServices* run,
                                const DownloadHooks& observe) {
    if (!file)
        return INVALID_FILE;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (length > kMax || start > kMax - length)
        return INVALID_PARAM;
    const ByteRange range{start, length};
    DownloadHooks hooks;
    hooks.onStart = observe.onStart;
    hooks.onBytes = observe.onBytes;
    // What the file holds before an attempt: SUCCESS when it is the whole range, another
    // result when it cannot be continued, none when the attempt is to run.
    const auto held = [&]() -> std::optional<RESULT_CODE> {
        std::optional<std::uint64_t> size = platform::streamSize(file.get());
        if (!size)
            return INVALID_FILE;
        if (*size > length) {
            logMessage("file holds %llu bytes, more than the range of %llu",
                       static_cast<unsigned long long>(*size),
                       static_cast<unsigned long long>(length));
            if (!emptyDownloadFile(file))
                return FAIL_TO_WRITE_FILE;
            size = 0;
        }
        if (*size == length)
            return SUCCESS;
        return std::nullopt;
    };
    if (std::optional<RESULT_CODE> r = held())
        return *r;

    bool notServed = false;
    const RESULT_CODE result = URLConfig::tryFallbacks(
        URLConfig::cdnUrls(), relativePath ? relativePath : "",
        [&](const std::string& url) {
            if (std::optional<RESULT_CODE> r = held())
                return *r;
            RESULT_CODE r =
                runFileAttempt(url, hooks, file, static_cast<std::int64_t>(length), run, &range);
            // What this base sent is not to be continued by another.
            if (r == MISMATCH_FILE_SIZE)
                emptyDownloadFile(file);
            // Another base may serve ranges: the pass goes on.
            if (r == FAIL_TO_RESUME_DOWNLOAD) {
                notServed = true;
                r = FAIL_TO_DOWNLOAD;
            }
            return r;
        },
        run);
    // The whole file is the way left, unless the player stopped or the disk is full.
    if (notServed && result != SUCCESS && result != USERCANCELED &&
        result != NOT_ENOUGH_DISK_FREE_SPACE)
        return FAIL_TO_RESUME_DOWNLOAD;
    return result;
}

}  // namespace Launcher
