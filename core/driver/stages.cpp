/*
 * Supplies stage functions for the driver from the configuration, the version records and the
 * storage layout. They keep no state of their own: those that need data read the Config and
 * CVersionInfo instances at the time of the call, so the configuration must be loaded before
 * identifiers, common fields or start fields are taken from it.
 */
#include "core/driver/stages.h"

#include "apply/file_ops.h"
#include "config/config.h"
#include "config/config_loader.h"
#include "config/placeholders.h"
#include "config/url_config.h"
#include "config/storage_layout.h"
#include "telemetry/event.h"
#include "update/version_info.h"

namespace Launcher {

namespace {
// The fifth step: the identifiers every later URL and path is built from.
RESULT_CODE checkBrandIdentifiers(MainProcess&) {
    // With both identifiers empty, the client one is reported.
    const Config& config = Config::instance();
    if (config.clientId.empty())
        return INVALID_CLIENT_ID;
    if (config.pathId.empty())
        return INVALID_PATH_ID;
    return SUCCESS;
}
}  // namespace

std::array<MainProcess::UpdateStep, MainProcess::kUpdateStepCount> defaultUpdateSteps() {
    // runUpdateSequence counts a null entry as SUCCESS and goes on, so the identifier check keeps
    // its fifth place.
    return {nullptr, nullptr, nullptr, nullptr, checkBrandIdentifiers, nullptr, nullptr};
}

RESULT_CODE loadConfigFile(const std::wstring& path) {
    return loadBrandConfigFile(path);
}

bool loadUrlConfigText(const std::string& defaultText) {
    // Registered before the load, so that it is in place while the texts are read; the lambda
    // looks the version up when called.
    setLauncherVersionSource([] { return CVersionInfo::instance(launcher).version; });
    return URLConfig::loadUrlConfig(defaultText);
}

void installConfigCommonFields() {
    const Config& config = Config::instance();
    setCommonField("ClientId", config.clientId);
    setCommonField("BrandID", config.brandId);
    setCommonField("ServerZone", config.environment);
}

void addConfigStartFields(Event& event) {
    const Config& config = Config::instance();
    event.setString("ConfigArch", config.arch)
        .setString("AppLoaderArch", config.appLoaderArch)
        .setInt64("isAutoDetectAppLoaderArch", config.isAutoDetectAppLoaderArch ? 1 : 0);
}

const char* baseUpdatePathCheck(UPDATE kind, const CVersionInfo& local, const CVersionInfo&) {
    if (local.version.empty())
        return "empty version";
    std::wstring dir = componentDir(kind);
    if (dir.size() <= 3)
        return "invalid update path";
    if (!isDirectory(dir.c_str()))
        return "not exists path";
    return nullptr;
}

void addVersionFields(Event& event) {
    event.setString("version_app_loader", CVersionInfo::instance(app_loader).version)
        .setString("version_app_game", CVersionInfo::instance(app_game).version);
}

void startStageServices(MainProcess&) {}

void stopStageServices() {}

std::string currentPuid() {
    return std::string();
}

void afterSuccessfulUpdate(MainProcess&) {}

void clearUpdateLoaders() {}

RESULT_CODE runAppLoaderWithEnvironment(MainProcess&) {
    return SUCCESS;
}

}  // namespace Launcher
