#pragma once
// The seams between the driver and the subsystems it runs: each function is one stage or
// update step of the run, owned by the subsystem named beside it.
#include <array>
#include <string>

#include "core/main_process.h"

namespace Launcher {

class Event;

// The update sequence: relocation, URL refresh, brand data, launcher, identifiers, app
// loader, game.
std::array<MainProcess::UpdateStep, MainProcess::kUpdateStepCount> defaultUpdateSteps();

// Configuration.
RESULT_CODE loadConfigFile(const std::wstring& path);
bool loadUrlConfigText(const std::string& defaultText, MainProcess& driver);
void installConfigCommonFields();
void addConfigStartFields(Event& event);
const char* baseUpdatePathCheck(UPDATE kind, const CVersionInfo& local, const CVersionInfo& remote);

// Version records: "version_app_loader" and "version_app_game".
void addVersionFields(Event& event);

// Telemetry: User-Agent, identity and the reporter at start; the final post at the end.
void startStageServices(MainProcess& driver);
void stopStageServices();
std::string currentPuid();

// After a successful sequence (the application descriptor) and after every run (loaders).
void afterSuccessfulUpdate(MainProcess& driver);
void clearUpdateLoaders();

}  // namespace Launcher
