/*
 * Fetches the URL configuration from the portal, applies it and stores it with its signature for
 * the next start. refreshUrlConfig() gives applyDownloadedUrlConfig() to downloadConfig() as the
 * handler of a received body; signedCachedUrlConfig() builds the check for the stored copy. Both
 * sides use the same request template and signature file suffix.
 */
#include "update/url_refresh.h"

#include <string>

#include <rapidjson/document.h>

#include "apply/file_io.h"
#include "apply/file_ops.h"
#include "config/json_parse.h"
#include "config/placeholders.h"
#include "config/scrambled.h"
#include "config/storage_layout.h"
#include "config/url_config.h"
#include "core/log.h"
#include "core/run_services.h"
#include "core/strings.h"
#include "net/download.h"
#include "net/release_signature.h"
#include "net/release_verifier.h"

namespace Launcher {
namespace {

// The busy animation runs while the refresh does, also when it ends early.
class BusyAnimation {
public:
    explicit BusyAnimation(RunServices* run) : run_(run) { set(true); }
    ~BusyAnimation() { set(false); }
    BusyAnimation(const BusyAnimation&) = delete;
    BusyAnimation& operator=(const BusyAnimation&) = delete;

private:
    void set(bool on) {
        if (run_)
            run_->setBusyAnimation(on);
    }

    RunServices* run_;
};

}  // namespace

RESULT_CODE applyDownloadedUrlConfig(const char* body, const std::string& signature,
                                     RunServices* run) {
    rapidjson::Document doc;
    parseJson(doc, body ? body : "");
    // Text that is no JSON leaves the configuration and its cached copy as they are and still
    // counts as SUCCESS. A null body, read as empty text, ends here too, so body is not null
    // below.
    if (doc.HasParseError())
        return SUCCESS;
    if (URLConfig::applyUrlConfig(doc, run)) {
        const std::wstring cached = inConfigDir(URLConfig::kUrlConfigFileName);
        // A failed write is logged and no more: the configuration already applied stays in effect
        // for this run.
        if (!writeScrambledFile(cached.c_str(), body))
            logMessage("fail to write %s", toUtf8(cached).c_str());
        // The cached copy is checked again at the next start.
        const std::wstring sig = cached + fromUtf8(kSignatureSuffix);
        if (!signature.empty() && !writeFileBytes(signature.data(), signature.size(), sig.c_str()))
            logMessage("fail to write %s", toUtf8(sig).c_str());
    }
    return SUCCESS;
}

std::string urlConfigUrlPath() {
    std::string path = kUrlConfigRequestTemplate;
    substitutePlaceholders(path);
    return documentUrlPath(path);
}

URLConfig::CachedCopyCheck signedCachedUrlConfig(ReleaseVerifier* verifier) {
    if (!verifier)
        return {};
    // The verifier is captured as a plain pointer and has to outlive the returned check.
    return [verifier](const std::wstring& path, const std::string& text) {
        std::string signature;
        const std::wstring sigPath = path + fromUtf8(kSignatureSuffix);
        // The result of the read is not looked at; check() gets signature as it stands and its
        // verdict decides.
        readFileText(sigPath.c_str(), kMaxSignatureFileBytes, signature);
        const std::string urlPath = urlConfigUrlPath();
        const SignatureVerdict verdict = verifier->check(urlPath, text, signature);
        if (verdict == SignatureVerdict::valid)
            return true;
        reportSignatureRefusal(verdict, toUtf8(path), urlPath, signature);
        return false;
    };
}

RESULT_CODE refreshUrlConfig(const AfterUrlRefresh& afterRefresh, RunServices* run) {
    BusyAnimation busy(run);
    const wchar_t* config = configDir();
    if (!createDirectories(config)) {
        logMessage("fail to force directory %s", toUtf8(config).c_str());
        return FAIL_TO_INIT_STORAGE;
    }
    const std::wstring stray = std::wstring(storageDir()) + URLConfig::kUrlConfigFileName;
    if (pathExists(stray.c_str()))
        removeFile(stray.c_str());

    std::string path = kUrlConfigRequestTemplate;
    substitutePlaceholders(path);
    // Whatever the pass ends with, the configuration loaded at start stays usable.
    std::string signature;
    // downloadConfig() and the handler share signature by address, so it has to live until the
    // call returns.
    downloadConfig(
        URLConfig::portalUrls(), path.c_str(), kPortalAttemptSeconds,
        [&signature, run](const char* body, const char*) {
            return applyDownloadedUrlConfig(body, signature, run);
        },
        releaseVerifier(), &signature, run);

    // Runs whatever the download ended with and while the busy animation is still on, but not when
    // the directory could not be created.
    if (afterRefresh)
        afterRefresh();
    return SUCCESS;
}

}  // namespace Launcher
