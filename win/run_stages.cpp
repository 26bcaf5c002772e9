#include "win/run_stages.h"

#include <exception>

#include "apply/file_ops.h"
#include "config/config.h"
#include "config/config_loader.h"
#include "config/placeholders.h"
#include "config/resources.h"
#include "config/storage_layout.h"
#include "config/url_config.h"
#include "driver/main_process.h"
#include "events/event.h"
#include "handoff/app_descriptor.h"
#include "net/release_verifier.h"
#include "net/user_agent.h"
#include "telemetry/identity.h"
#include "telemetry/log_reporter.h"
#include "update/brand_data.h"
#include "update/component_update.h"
#include "update/component_verify.h"
#include "update/self_update.h"
#include "update/update_loader.h"
#include "update/url_refresh.h"
#include "update/version_info.h"
#include "win/app_loader_check.h"

namespace Launcher {

namespace {
// The first step: the running launcher is "launcher.exe" where it should run.
RESULT_CODE relocationStep(MainProcess& driver) {
    // The installed files are looked at from the first step on, while the portal and the
    // manifests are on their way (nothing of it is used unless the components turn out current).
    beginFileChecks();
    return keepLauncherInPlace(&driver);
}

// The third step: brand images and routes; it never fails the run.
RESULT_CODE brandDataStep(MainProcess& driver) {
    return refreshBrandData(&driver);
}

// Right after the launcher's update: the identifiers every later URL and path is built from.
RESULT_CODE checkBrandIdentifiers(MainProcess&) {
    const Config& config = Config::instance();
    if (config.clientId.empty())
        return INVALID_CLIENT_ID;
    if (config.pathId.empty())
        return INVALID_PATH_ID;
    return SUCCESS;
}

// The second step: the fresh URL configuration, then the three manifest loaders.
RESULT_CODE urlRefreshStep(MainProcess& driver) {
    return refreshUrlConfig([&driver] { _UpdateLoader::Async::startAll(&driver); }, &driver);
}

// After every component's update: the installed files checked, and what is broken repaired.
RESULT_CODE fileCheckStep(MainProcess& driver) {
    bool asked = false;
    for (const std::wstring& arg : driver.commandLineArgs())
        asked = asked || arg == kFullCheckArgument;
    return checkInstalledComponents(fullCheckDue(asked), &driver);
}

// A component's update; a launcher that changed its own files must be started again.
RunStages::UpdateStep componentUpdateStep(const ComponentRow& row) {
    const UPDATE kind = row.kind;
    if (!row.isLauncher)
        return [kind](MainProcess& driver) { return Update(kind, &driver); };
    return [kind](MainProcess& driver) {
        RESULT_CODE r = Update(kind, &driver);
        return r == SUCCESS && driver.isUpdated(kind) ? NEED_RERUN : r;
    };
}

// The URL configuration at start, after the launcher's version became readable to it.
bool loadUrlConfigText(const std::string& defaultText, MainProcess& driver) {
    setLauncherVersionSource([] { return CVersionInfo::instance(launcher).version; });
    return URLConfig::loadUrlConfig(defaultText, signedCachedUrlConfig(releaseVerifier()), &driver);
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

void addVersionFields(Event& event) {
    for (const ComponentRow& row : components()) {
        if (!row.isLauncher)
            event.setString(("version_" + std::string(row.name)).c_str(),
                            CVersionInfo::instance(row.kind).version);
    }
}

void startStageServices(MainProcess&) {
    buildUserAgent();
    LogReporter& reporter = LogReporter::instance();
    if (reporter.reporterRunning())
        return;
    loadIdentity();
    // Without the reporter the run cannot report anything; it does not go on without it.
    if (!reporter.startReporter(rumSettingsPoll()))
        std::terminate();
}
}  // namespace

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

RunStages launcherRunStages() {
    RunStages stages;
    std::size_t step = 0;
    for (RunStages::UpdateStep first : {relocationStep, urlRefreshStep, brandDataStep})
        stages.updateSteps[step++] = std::move(first);
    for (const ComponentRow& row : kProductComponents) {
        stages.updateSteps[step++] = componentUpdateStep(row);
        if (row.isLauncher)
            stages.updateSteps[step++] = checkBrandIdentifiers;
    }
    stages.updateSteps[step++] = fileCheckStep;
    stages.loadConfig = &loadEmbeddedConfig;
    stages.defaultUrlConfigText = [] { return loadResourceText(kUrlConfigResource); };
    stages.loadUrlConfig = &loadUrlConfigText;
    stages.installConfigCommonFields = &installConfigCommonFields;
    stages.addConfigStartFields = &addConfigStartFields;
    stages.addVersionFields = &addVersionFields;
    stages.updatePathCheck = &appLoaderUpdatePathCheck;
    stages.startServices = &startStageServices;
    stages.stopServices = [] { LogReporter::instance().stopReporter(); };
    stages.currentPuid = [] { return identity().puid; };
    stages.afterSuccessfulUpdate = [](MainProcess&) { rewriteAppDescriptor(); };
    stages.clearUpdateLoaders = [] {
        clearFileChecks();
        _UpdateLoader::Async::clearAll();
    };
    return stages;
}

}  // namespace Launcher
