#pragma once
// The launcher's wiring of a run: each stage of the driver bound to the subsystem that does it.
#include "core/run_stages.h"

namespace Launcher {

// The stages of the launcher's run, for the driver's constructor.
RunStages launcherRunStages();

// Null when the component's folder may be updated in place: a recorded version, a folder
// path longer than a drive root, and the folder exists; else the reason.
const char* baseUpdatePathCheck(UPDATE kind, const CVersionInfo& local, const CVersionInfo& remote);

}  // namespace Launcher
