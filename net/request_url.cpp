#include "net/request_url.h"

#include <chrono>

#include "core/run_services.h"
#include "events/event.h"
#include "net/curl_codes.h"
#include "net/user_agent.h"

namespace Launcher {

namespace {
std::int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

CRequestURL::CRequestURL(RunServices* run)
    : CURLWrapper(run ? run->cancelPool() : nullptr), run_(run) {}

void CRequestURL::beforePerform() {
    const std::string& agent = userAgent();
    if (!agent.empty())
        setOption(CURLOPT_USERAGENT, agent.c_str());
    // A transfer begun after the user cancelled would otherwise run to its end while the
    // window waits for the worker.
    if (cancelRequested(run_))
        cancel();
    startNs_ = monotonicNs();
}

bool CRequestURL::validate() {
    return validator_ ? validator_(*this) : true;
}

void CRequestURL::afterPerform(CURLcode code) {
    endNs_ = monotonicNs();
    if (!reportFailures_ || isCancelled())
        return;
    int status = responseStatus();
    if (code != CURLE_OK) {
        report("Request.Failed", curlCodeName(code));
    } else if ((status < 200 || status > 299) && status != 304) {
        std::string text = std::to_string(status);
        report("Request.InvalidStatusCode", text.c_str());
    }
}

const char* CRequestURL::effectiveUrl() {
    char* url = nullptr;
    if (!handle() || curl_easy_getinfo(handle(), CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK)
        return nullptr;
    return url;
}

void CRequestURL::report(const char* name, const char* result) {
    Event event("error", name);
    event.setString("url", effectiveUrl())
        .setString("result", result)
        .setInt64("statusCode", responseStatus())
        .setInt64("latency", latencyMs());
    enQueue(event, false);
}

}  // namespace Launcher
