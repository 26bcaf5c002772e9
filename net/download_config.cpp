#include <string>

#include "core/log.h"
#include "core/run_services.h"
#include "net/download.h"
#include "net/release_verifier.h"
#include "net/request_url.h"

namespace Launcher {

namespace {

struct Fetched {
    std::string body;
    CURLcode code = CURLE_OK;
    int status = 0;

    bool usable() const {
        return code == CURLE_OK && status >= 200 && status <= 299 && !body.empty();
    }
};

Fetched fetch(const std::string& url, long timeoutSeconds, RunServices* run) {
    Fetched out;
    CRequestURL req(run);
    req.setReportFailures(true);
    req.setOption(CURLOPT_TIMEOUT, timeoutSeconds);
    req.setUrl(url);
    req.receiveInto(out.body);
    out.code = req.perform();
    out.status = req.responseStatus();
    return out;
}

// The signature check between a fetched body and its handler.
RESULT_CODE signedBody(const std::string& url, const std::string& relativePath,
                       const std::string& body, long timeoutSeconds,
                       const ConfigBodyHandler& onBody, ReleaseVerifier& verifier,
                       std::string* acceptedSignature, RunServices* run) {
    // The attempt's URL is the base URL followed by the relative path.
    const std::string base = url.substr(0, url.size() - relativePath.size());
    // A 40-character URL with a 12-character relative path leaves a 28-character base. This second
    // fetch has its own full time limit: with 10 seconds, a signed attempt can take about 20.
    Fetched signature = fetch(base + signatureRelativePath(relativePath), timeoutSeconds, run);
    if (!signature.usable()) {
        // A transfer the user cancelled says nothing about the document.
        if (cancelRequested(run))
            return FAIL_TO_DOWNLOAD_CONFIG;
        // A signature that could not be fetched goes to the verifier as empty text, so a single
        // place judges and reports it.
        signature.body.clear();
    }
    DocumentSignature accepted;
    const SignatureVerdict verdict = verifier.check(relativePath, body, signature.body, &accepted);
    if (verdict != SignatureVerdict::valid) {
        reportSignatureRefusal(verdict, url, relativePath, signature.body);
        return INVALID_FILE;
    }
    // Filled in before the handler runs, so the handler can already use it; it stays set even if
    // the handler then rejects the body.
    if (acceptedSignature)
        *acceptedSignature = signature.body;
    const RESULT_CODE r = onBody ? onBody(body.c_str(), url.c_str()) : SUCCESS;
    // A body that the handler rejected leaves no trace in the verifier's memory. Failing to
    // remember is only logged, as the document itself was accepted.
    if (r == SUCCESS && !verifier.remember(accepted))
        logMessage("fail to remember the signature of %s", url.c_str());
    return r;
}

RESULT_CODE configAttempt(const std::string& url, const std::string& relativePath,
                          long timeoutSeconds, const ConfigBodyHandler& onBody,
                          ReleaseVerifier* verifier, std::string* acceptedSignature,
                          RunServices* run) {
    const Fetched fetched = fetch(url, timeoutSeconds, run);
    if (fetched.usable()) {
        if (verifier)
            return signedBody(url, relativePath, fetched.body, timeoutSeconds, onBody, *verifier,
                              acceptedSignature, run);
        // The handler's pointers are valid only during the call. Without a handler, a usable body
        // alone is SUCCESS.
        return onBody ? onBody(fetched.body.c_str(), url.c_str()) : SUCCESS;
    }
    logMessage("fail to download config(%d, %d) %s ", static_cast<int>(fetched.code),
               fetched.status, url.c_str());
    return FAIL_TO_DOWNLOAD_CONFIG;
}

}  // namespace

RESULT_CODE downloadConfig(URLConfig::TFallbacks<std::string>& list, const char* relativePath,
                           long timeoutSeconds, const ConfigBodyHandler& onBody, RunServices* run) {
    return downloadConfig(list, relativePath, timeoutSeconds, onBody, releaseVerifier(), nullptr,
                          run);
}

RESULT_CODE downloadConfig(URLConfig::TFallbacks<std::string>& list, const char* relativePath,
                           long timeoutSeconds, const ConfigBodyHandler& onBody,
                           ReleaseVerifier* verifier, std::string* acceptedSignature,
                           RunServices* run) {
    // The same string goes to the fallback pass and to the attempts, because signedBody cuts its
    // length off the end of the URL.
    const std::string relative = relativePath ? relativePath : "";
    return URLConfig::tryFallbacks(
        list, relative,
        [&](const std::string& url) {
            return configAttempt(url, relative, timeoutSeconds, onBody, verifier, acceptedSignature,
                                 run);
        },
        run);
}

}  // namespace Launcher
