#pragma once
// The environment a test gives the built launcher it runs: the user's folders (application
// data, registry stand-in, locks) inside the test's own tree, no window on a developer's
// screen (message boxes on the standard error), the debug log in the launcher's folder, and
// none of the variables that would change how it runs.
#include <filesystem>

#include "platform/child_process.h"

namespace testsupport {

inline platform::ChildProcess::Environment launcherEnvironment(
    const std::filesystem::path& dataHome, const std::filesystem::path& configHome,
    const std::filesystem::path& runtimeDir) {
    return {
        {L"XDG_DATA_HOME", dataHome.wstring()},
        {L"XDG_CONFIG_HOME", configHome.wstring()},
        {L"XDG_RUNTIME_DIR", runtimeDir.wstring()},
        {L"SDL_VIDEODRIVER", L"offscreen"},
        {L"DISPLAY", L""},
        {L"WAYLAND_DISPLAY", L""},
        {L"TBX_LOG_LEVEL", L"debug"},
        {L"TBX_LOG_PATH", L""},
        {L"CF_LAUNCH_FROM_LOADER", L""},
    };
}

}  // namespace testsupport
