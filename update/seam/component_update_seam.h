#pragma once
// Test seam of the component update: linked into test binaries in place of the program's
// front (update/component_update_fronts.cpp).
#include <functional>

namespace Launcher::seam {

// Runs `hook` right after the kept entries were set aside (empty: nothing).
void setAfterKeepHook(std::function<void()> hook);

}  // namespace Launcher::seam
