#pragma once
// The driver's configuration step: where the brand configuration comes from.
#include <string>

#include "core/result_codes.h"

namespace Launcher {

class Config;

inline constexpr const wchar_t kLauncherIniName[] = L"launcher.ini";
inline constexpr const wchar_t kLauncherConfigName[] = L"launcher_config.json";

// The platform-neutral step: the brand configuration from a JSON file (normally
// "launcher_config.json" in launcherDir). The code of the load, validation included.
RESULT_CODE loadBrandConfigFile(const std::wstring& path);

// The Windows driver's step: the embedded brand configuration (resource 167), then the keys
// "language", "tag" and "arch" of section "config" of "launcher.ini" beside the launcher,
// then the architecture resolved again. A failing embedded document is returned at once and
// the ini is not read; the ini never causes an error.
RESULT_CODE loadEmbeddedConfig();

// Applies the non-empty "language", "tag" and "arch" of section "config" of `iniPath` (not
// validated) and resolves the architecture again. An empty path reads nothing.
void applyLauncherIni(Config& config, const std::wstring& iniPath);

}  // namespace Launcher
