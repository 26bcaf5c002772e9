#pragma once
// The run's wiring: what each stage of a run does, as one value that the program builds once
// (win/run_stages.cpp) and hands to the driver at construction. The driver owns the order
// and the once-flags; the subsystems own the work. Every member is set.
#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "core/components.h"
#include "core/result_codes.h"
#include "core/update_kind.h"

namespace Launcher {

class CVersionInfo;
class Event;
class MainProcess;

struct RunStages {
    using UpdateStep = std::function<RESULT_CODE(MainProcess&)>;
    // Relocation, URL refresh, brand data, the brand identifiers' check, one step for each
    // component and the check of the installed files.
    static constexpr std::size_t kUpdateStepCount = 5 + kProductComponentCount;

    // Relocation, URL refresh, brand data, then each component's update in the order of its
    // row, the identifiers checked right after the launcher's, then the installed files'
    // check and repair; the first non-zero result ends the sequence.
    std::array<UpdateStep, kUpdateStepCount> updateSteps;

    // The run's brand configuration (the embedded document, then "launcher.ini" beside the
    // program).
    std::function<RESULT_CODE()> loadConfig;
    // The URL configuration used when there is no usable cached copy.
    std::function<std::string()> defaultUrlConfigText;
    // The URL configuration at start (`defaultText` when no usable cached copy); the driver
    // receives its child environment. False when no usable portal list results.
    std::function<bool(const std::string& defaultText, MainProcess& driver)> loadUrlConfig;
    // The configuration's telemetry common fields, and its fields of "launcher.start".
    std::function<void()> installConfigCommonFields;
    std::function<void(Event& event)> addConfigStartFields;
    // "version_<name>" of every component but the launcher.
    std::function<void(Event& event)> addVersionFields;
    // Null when the component's folder may be updated in place, else the reason (the folder's
    // own checks, and for the app loader its executable against the manifest).
    std::function<const char*(UPDATE kind, const CVersionInfo& local, const CVersionInfo& remote)>
        updatePathCheck;

    // Telemetry at start (User-Agent, identity, the reporter) and its final post at the end.
    std::function<void(MainProcess& driver)> startServices;
    std::function<void()> stopServices;
    // The player identifier a fatal message shows; empty when none.
    std::function<std::string()> currentPuid;

    // After a successful sequence (the application descriptor), and after every run (the
    // manifest loaders).
    std::function<void(MainProcess& driver)> afterSuccessfulUpdate;
    std::function<void()> clearUpdateLoaders;
};

}  // namespace Launcher
