#include "net/file_attempt.h"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>

#include "core/log.h"
#include "core/run_services.h"
#include "events/event.h"
#include "net/content_range.h"
#include "net/request_settings.h"
#include "net/request_url.h"
#include "platform/files.h"

namespace Launcher {

namespace {

// Counters of one attempt; the next attempt reads the file length again.
struct AttemptState {
    std::int64_t offset = 0;
    std::int64_t written = 0;
    std::int64_t total = 0;
    RESULT_CODE attemptResult = SUCCESS;
    // The response's Content-Length as the size check read it; -1 when unknown.
    std::int64_t contentLength = -1;
    // The per-mille value last shown (the window shows per mille), -1 before the first.
    int lastPermille = -1;
    // Told the progress; null: nobody.
    RunServices* run = nullptr;
    // Told every chunk written; may be empty.
    const std::function<void(const char*, std::size_t)>* onBytes = nullptr;
    // The longest the file may grow to; 0: no cap.
    std::int64_t maxBytes = 0;
    // The range asked for; null: the file from the offset on.
    const ByteRange* range = nullptr;
};

// The file would outgrow the caller's cap by `more` bytes.
bool beyondCap(const AttemptState& state, std::int64_t from, std::int64_t more,
               const std::string& url) {
    if (state.maxBytes <= 0 || more <= state.maxBytes - from)
        return false;
    logMessage("stop download beyond %lld bytes : %s", static_cast<long long>(state.maxBytes),
               url.c_str());
    return true;
}

void reportSizeMismatch(const std::string& url, std::int64_t expected, std::int64_t total,
                        std::int64_t contentLength) {
    Event event("error", "MISMATCH_FILE_SIZE");
    event.setString("url", url.empty() ? nullptr : url.c_str())
        .setInt64("expectSize", expected)
        .setInt64("total", total)
        .setInt64("contentLength", contentLength);
    enQueue(event, false);
}

// A range answer carries exactly the bytes asked for, from the file's offset to the range's
// end: a server that ignores ranges sends the file from its first byte.
bool checkRange(CRequestURL& req, AttemptState& state, const std::string& url) {
    const int status = req.responseStatus();
    if (status != 206) {
        logMessage("range not served (status %d) : %s", status, url.c_str());
        state.attemptResult = FAIL_TO_RESUME_DOWNLOAD;
        return false;
    }
    const std::uint64_t first = state.range->start + static_cast<std::uint64_t>(state.offset);
    const std::uint64_t last = state.range->start + state.range->length - 1;
    curl_header* header = nullptr;
    std::optional<ContentRange> got;
    if (curl_easy_header(req.handle(), "Content-Range", 0, CURLH_HEADER, -1, &header) ==
            CURLHE_OK &&
        header)
        got = parseContentRange(header->value);
    if (got && got->first == first && got->last == last)
        return true;
    logMessage("refuse Content-Range \"%s\" for bytes %llu-%llu : %s",
               header && header->value ? header->value : "", static_cast<unsigned long long>(first),
               static_cast<unsigned long long>(last), url.c_str());
    state.attemptResult = MISMATCH_FILE_SIZE;
    return false;
}

// Runs once, when the first body bytes arrive: nothing is written before it accepted.
bool checkSize(CRequestURL& req, AttemptState& state, std::int64_t expected,
               const std::string& url) {
    curl_off_t contentLength = -1;
    if (curl_easy_getinfo(req.handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength) !=
        CURLE_OK)
        contentLength = -1;
    state.contentLength = contentLength;
    if (contentLength > 0 && beyondCap(state, state.offset, contentLength, url)) {
        state.attemptResult = MISMATCH_FILE_SIZE;
        return false;
    }
    if (contentLength > 0)
        state.total += contentLength;
    else if (contentLength < 0 && expected > 0)
        state.total = expected;  // progress against the size the caller knows
    if (contentLength <= 0 || expected == 0 || state.total == expected)
        return state.attemptResult == SUCCESS;
    reportSizeMismatch(url, expected, state.total, contentLength);
    state.attemptResult = MISMATCH_FILE_SIZE;
    return false;
}

bool writeChunk(std::FILE* file, AttemptState& state, std::int64_t expected, const std::string& url,
                const char* data, size_t size) {
    // A body that runs past the expected size is not the file asked for, whatever the server
    // announced (or did not announce): it is stopped before it can fill the disk.
    if (expected > 0 && static_cast<std::int64_t>(size) > expected - state.written) {
        if (state.attemptResult == SUCCESS) {
            reportSizeMismatch(url, expected, state.written + static_cast<std::int64_t>(size),
                               state.contentLength);
            state.attemptResult = MISMATCH_FILE_SIZE;
        }
        return false;
    }
    if (beyondCap(state, state.written, static_cast<std::int64_t>(size), url)) {
        state.attemptResult = MISMATCH_FILE_SIZE;
        return false;
    }
    errno = 0;
    if (std::fwrite(data, size, 1, file) != 1) {
        // The bytes before this chunk stay a valid prefix; the caller decides whether a
        // later run continues them.
        if (errno == ENOSPC)
            state.attemptResult = NOT_ENOUGH_DISK_FREE_SPACE;
        return false;
    }
    state.written += static_cast<std::int64_t>(size);
    if (state.onBytes && *state.onBytes)
        (*state.onBytes)(data, size);
    float fraction = state.total != 0
                         ? static_cast<float>(state.written) / static_cast<float>(state.total)
                         : 0.0f;
    if (fraction < 0.0f)
        fraction = 0.0f;
    if (fraction > 1.0f)
        fraction = 1.0f;
    // Only values the window can show differently are posted: a large download must not
    // flood its message queue.
    int permille = static_cast<int>(fraction * 1000.0f);
    if (permille != state.lastPermille) {
        state.lastPermille = permille;
        if (state.run)
            state.run->setProgress(fraction);
    }
    return true;
}

}  // namespace

bool emptyDownloadFile(_Util::FilePtr& file) {
    if (platform::truncateStream(file.get()))
        return true;
    logMessage("Fail to truncate download file");
    return false;
}

RESULT_CODE runFileAttempt(const std::string& url, const DownloadHooks& hooks, _Util::FilePtr& file,
                           std::int64_t expectedSize, RunServices* run, const ByteRange* range) {
    CRequestURL req(run);
    req.setReportFailures(true);
    if (hooks.before)
        hooks.before(req);
    if (!file)
        return INVALID_FILE;

    AttemptState state;
    state.run = run;
    const std::optional<std::uint64_t> length = platform::streamSize(file.get());
    if (!length || *length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return INVALID_FILE;
    state.offset = static_cast<std::int64_t>(*length);
    if (range) {
        const std::string bytes = std::to_string(range->start + *length) + "-" +
                                  std::to_string(range->start + range->length - 1);
        req.setOption(CURLOPT_RANGE, bytes.c_str());
    } else if (state.offset != 0) {
        req.setOption(CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(state.offset));
    }
    state.written = state.offset;
    state.total = state.offset;
    state.onBytes = &hooks.onBytes;
    state.maxBytes = hooks.maxBytes;
    state.range = range;
    if (hooks.onStart)
        hooks.onStart(state.offset);

    req.setValidator([&state, expectedSize, &url](CRequestURL& r) {
        if (state.range && !checkRange(r, state, url))
            return false;
        return checkSize(r, state, expectedSize, url);
    });
    req.setUrl(url);
    std::FILE* out = file.get();
    req.setSink([out, &state, expectedSize, &url](const char* data, size_t size) {
        return writeChunk(out, state, expectedSize, url, data, size);
    });
    req.setOption(CURLOPT_BUFFERSIZE, kFileReceiveBufferBytes);
    // No overall time limit for files, but a transfer that stalls ends the attempt.
    req.setOption(CURLOPT_LOW_SPEED_LIMIT, 1L);
    req.setOption(CURLOPT_LOW_SPEED_TIME, stallSeconds());

    CURLcode code = req.perform();
    int status = req.responseStatus();
    const auto logFailure = [&] {
        logMessage("Fail to download result code %d statuscode %d - %s", static_cast<int>(code),
                   status, url.c_str());
    };
    if (state.attemptResult != SUCCESS) {
        // A write that failed for space is a failed transfer; its own code tells the player why.
        if (state.attemptResult == NOT_ENOUGH_DISK_FREE_SPACE)
            logFailure();
        return state.attemptResult;
    }
    if (status == 304) {
        logMessage("already newest url  : %s", url.c_str());
        return NOT_MODIFIED;
    }
    if (status == 416)
        return FAIL_TO_RESUME_DOWNLOAD;
    // A bodiless error answer completes with CURLE_OK; it is no file.
    if (code != CURLE_OK || status < 200 || status > 299) {
        logFailure();
        return FAIL_TO_DOWNLOAD;
    }
    // A body too short to be judged (none at all) or one that ended early without an error.
    if (range && status != 206)
        return FAIL_TO_RESUME_DOWNLOAD;
    if (range && state.written != expectedSize) {
        reportSizeMismatch(url, expectedSize, state.written, state.contentLength);
        return MISMATCH_FILE_SIZE;
    }
    if (hooks.afterSuccess)
        hooks.afterSuccess(req);
    return SUCCESS;
}

}  // namespace Launcher
