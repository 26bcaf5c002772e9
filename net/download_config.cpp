#include <string>

#include "core/log.h"
#include "core/run_services.h"
#include "net/download.h"
#include "net/request_url.h"

namespace Launcher {

namespace {
RESULT_CODE configAttempt(const std::string& url, long timeoutSeconds,
                          const ConfigBodyHandler& onBody) {
    std::string body;
    CURLcode code;
    int status;
    {
        CRequestURL req(currentRun() ? currentRun()->cancelPool() : nullptr);
        req.setReportFailures(true);
        req.setOption(CURLOPT_TIMEOUT, timeoutSeconds);
        req.setOption(CURLOPT_URL, url.c_str());
        req.receiveInto(body);
        code = req.perform();
        status = req.responseStatus();
    }
    if (code == CURLE_OK && status >= 200 && status <= 299 && !body.empty())
        return onBody ? onBody(body.c_str(), url.c_str()) : SUCCESS;
    logMessage("fail to download config(%d, %d) %s ", static_cast<int>(code), status, url.c_str());
    return FAIL_TO_DOWNLOAD_CONFIG;
}
}  // namespace

RESULT_CODE downloadConfig(URLConfig::TFallbacks<std::string>& list, const char* relativePath,
                           long timeoutSeconds, const ConfigBodyHandler& onBody) {
    return URLConfig::tryFallbacks(
        list, relativePath ? relativePath : "",
        [&](const std::string& url) { return configAttempt(url, timeoutSeconds, onBody); });
}

}  // namespace Launcher
