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

namespace Launcher {
namespace {

// Image names come from the downloaded URL configuration: only a plain file name may say
// where a download is stored.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string::npos;
}

}  // namespace

void downloadImages(RunServices* run) {
    // A copy: the map belongs to the URL configuration, which may be reloaded meanwhile.
    const std::map<std::string, std::string> images = inGameImages();
    for (const auto& [name, pathTemplate] : images) {
        // After a Cancel the window waits for this thread; no new transfer is started.
        if (cancelRequested(run))
            return;
        if (!isPlainFileName(name)) {
            logMessage("skip brand image with invalid name %s", name.c_str());
            continue;
        }
        std::wstring destination = inWindowsDir(fromUtf8(name));
        RESULT_CODE r = downloadCached(pathTemplate.c_str(), destination.c_str(), run);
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
