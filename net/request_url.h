#pragma once
// The request of every download: User-Agent, latency, an optional validator of the first
// body bytes and telemetry for failed requests.
#include <cstdint>
#include <functional>
#include <string>

#include "core/run_services.h"
#include "net/curl_wrapper.h"

namespace Launcher {

class CRequestURL : public CURLWrapper {
public:
    // Judges the response when its first body bytes arrive; false aborts the transfer.
    using Validator = std::function<bool(CRequestURL&)>;

    // Registers with the cancel pool of `run` (null: no run, nothing cancels it).
    explicit CRequestURL(RunServices* run);

    // Sets the User-Agent and starts the clock. A request of a run the user has already
    // cancelled is cancelled at once.
    void beforePerform() override;
    bool validate() override;
    // Stops the clock; with reporting on, queues "Request.Failed" for a transfer error or
    // "Request.InvalidStatusCode" for a status outside 200..299 other than 304. Cancelled
    // requests (also those refused by the write callback) are never reported.
    void afterPerform(CURLcode code) override;

    void setReportFailures(bool on) { reportFailures_ = on; }
    void setValidator(Validator validator) { validator_ = std::move(validator); }
    // The URL after redirects; null when libcurl has none.
    const char* effectiveUrl();
    // Whole milliseconds spent in the transfer.
    std::int64_t latencyMs() const { return (endNs_ - startNs_) / 1000000; }

private:
    void report(const char* name, const char* result);

    std::int64_t startNs_ = 0;
    std::int64_t endNs_ = 0;
    bool reportFailures_ = false;
    Validator validator_;
    const RunServices* run_;
};

}  // namespace Launcher
