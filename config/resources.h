#pragma once
// The documents embedded in the executable.
#include <string>

namespace Launcher {

inline constexpr int kLauncherVersionResource = 166;
inline constexpr int kBrandConfigResource = 167;
inline constexpr int kUrlConfigResource = 168;

// The bytes of resource `id`; "" when there is no such resource or it is empty.
std::string loadResourceText(int id);

}  // namespace Launcher
