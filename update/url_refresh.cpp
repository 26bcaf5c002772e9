#include "update/url_refresh.h"

#include <string>

#include <rapidjson/document.h>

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

namespace Launcher {
namespace {

// The busy animation runs while the refresh does, also when it ends early.
class BusyAnimation {
public:
    BusyAnimation() { set(true); }
    ~BusyAnimation() { set(false); }
    BusyAnimation(const BusyAnimation&) = delete;
    BusyAnimation& operator=(const BusyAnimation&) = delete;

private:
    static void set(bool on) {
        if (RunServices* driver = currentRun())
            driver->setBusyAnimation(on);
    }
};

}  // namespace

RESULT_CODE applyDownloadedUrlConfig(const char* body) {
    rapidjson::Document doc;
    parseJson(doc, body ? body : "");
    if (doc.HasParseError())
        return SUCCESS;
    if (URLConfig::applyUrlConfig(doc)) {
        const std::wstring cached = inConfigDir(URLConfig::kUrlConfigFileName);
        if (!writeScrambledFile(cached.c_str(), body))
            logMessage("fail to write %s", toUtf8(cached).c_str());
    }
    return SUCCESS;
}

RESULT_CODE refreshUrlConfig(const AfterUrlRefresh& afterRefresh) {
    BusyAnimation busy;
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
    downloadConfig(URLConfig::portalUrls(), path.c_str(), kPortalAttemptSeconds,
                   [](const char* body, const char*) { return applyDownloadedUrlConfig(body); });

    if (afterRefresh)
        afterRefresh();
    return SUCCESS;
}

}  // namespace Launcher
