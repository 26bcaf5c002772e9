#include "update/brand_data.h"

#include <map>
#include <string>

#include "config/fallbacks.h"
#include "config/placeholders.h"
#include "config/scrambled.h"
#include "config/storage_layout.h"
#include "config/url_config.h"
#include "core/log.h"
#include "core/run_services.h"
#include "core/strings.h"
#include "net/download.h"
#include "net/release_verifier.h"
#include "update/checksum.h"

namespace Launcher {
namespace {

// Image names come from the downloaded URL configuration: only a plain file name may say
// where a download is stored.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string::npos;
}

// What the image `name` must be to be stored; false when it may not be fetched at all.
bool imageRules(const std::string& name, const std::map<std::string, ImageCheck>& checks,
                KeptFileRules& rules) {
    rules.maxBytes = kMaxBrandImageBytes;
    auto it = checks.find(name);
    if (it == checks.end()) {
        // Signed documents vouch for what they name only through a checksum.
        if (releaseVerifier()) {
            logMessage("refuse brand image %s without size and SHA-256", name.c_str());
            return false;
        }
        return true;
    }
    const ImageCheck check = it->second;
    if (check.size > kMaxBrandImageBytes) {
        logMessage("refuse brand image %s of %lld bytes (at most %lld)", name.c_str(),
                   static_cast<long long>(check.size), static_cast<long long>(kMaxBrandImageBytes));
        return false;
    }
    rules.expectedSize = check.size;
    rules.check = [name, check](const std::wstring& file, const std::string& url) {
        const std::string got = fileDigestHex(file, DigestKind::sha256);
        if (got == check.sha256)
            return SUCCESS;
        // The kept copy is judged silently: it is an older picture or none.
        if (!url.empty())
            logMessage("refuse brand image %s from %s : checksum mismatch (expected %s, got %s)",
                       name.c_str(), url.c_str(), check.sha256.c_str(), got.c_str());
        return INVALID_FILE;
    };
    return true;
}

}  // namespace

void downloadImages(RunServices* run) {
    // Copies: the maps belong to the URL configuration, which may be reloaded meanwhile.
    const std::map<std::string, std::string> images = inGameImages();
    const std::map<std::string, ImageCheck> checks = inGameImageChecks();
    for (const auto& [name, pathTemplate] : images) {
        // After a Cancel the window waits for this thread; no new transfer is started.
        if (cancelRequested(run))
            return;
        if (!isPlainFileName(name)) {
            logMessage("skip brand image with invalid name %s", name.c_str());
            continue;
        }
        KeptFileRules rules;
        if (!imageRules(name, checks, rules))
            continue;
        std::wstring destination = inWindowsDir(fromUtf8(name));
        RESULT_CODE r = downloadCached(pathTemplate.c_str(), destination.c_str(), rules, run);
        if (r != SUCCESS && r != NOT_MODIFIED && !cancelRequested(run))
            logMessage("brand image %s not stored (%s); the previous copy stays", name.c_str(),
                       ResultCodeName(r));
        if (r == SUCCESS && name == kBackgroundImageName) {
            if (run)
                run->backgroundChanged();
        }
    }
}

RESULT_CODE fetchRoutes(RunServices* run) {
    if (cancelRequested(run))
        return USERCANCELED;
    std::string path = kRoutesPathTemplate;
    substitutePlaceholders(path);
    const std::wstring destination = inWindowsDir(kRoutesFileName);
    return downloadConfig(
        URLConfig::portalUrls(), path.c_str(), kRoutesTimeoutSeconds,
        [&destination](const char* body, const char*) {
            // Stored as received; the client reads it.
            if (!writeScrambledFile(destination.c_str(), body ? body : ""))
                logMessage("fail to write %s", toUtf8(destination).c_str());
            return SUCCESS;
        },
        run);
}

RESULT_CODE refreshBrandData(RunServices* run) {
    downloadImages(run);
    fetchRoutes(run);
    return SUCCESS;
}

}  // namespace Launcher
