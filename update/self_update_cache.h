#pragma once
// Inside update/ and its test seam: the program-files folder, computed once per process (the
// answer must not change within a run).
#include <optional>
#include <string>

namespace Launcher::detail {

std::optional<std::wstring>& programFilesCache();

}  // namespace Launcher::detail
