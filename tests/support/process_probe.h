#pragma once
// Where the suites that start programs find the probe program of this build
// (tests/platform/process_probe.cpp); their targets name its file by PROCESS_PROBE_NAME.
#include <filesystem>

#include "platform/system.h"

namespace testsupport {

// Beside the test binary; found when the binary starts, before any test moves the module path.
inline const std::filesystem::path kProcessProbe =
    std::filesystem::path(platform::modulePath()).parent_path() / PROCESS_PROBE_NAME;

}  // namespace testsupport
