#include "core/driver/stages.h"

#include "telemetry/event.h"

namespace Launcher {

namespace {
// The fifth step: the identifiers every later URL and path is built from.
RESULT_CODE checkBrandIdentifiers(MainProcess&) {
    return SUCCESS;
}
}  // namespace

std::array<MainProcess::UpdateStep, MainProcess::kUpdateStepCount> defaultUpdateSteps() {
    return {nullptr, nullptr, nullptr, nullptr, checkBrandIdentifiers, nullptr, nullptr};
}

RESULT_CODE loadConfigFile(const std::wstring&) {
    return SUCCESS;
}

bool loadUrlConfigText(const std::string&) {
    return true;
}

void installConfigCommonFields() {}

void addConfigStartFields(Event&) {}

const char* baseUpdatePathCheck(UPDATE, const CVersionInfo&, const CVersionInfo&) {
    return nullptr;
}

void addVersionFields(Event& event) {
    event.setString("version_app_loader", "").setString("version_app_game", "");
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
