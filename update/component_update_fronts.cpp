// The program's front of the component update's test point (test binaries link update/seam/).
#include "update/component_update.h"

namespace Launcher {

void entriesKept() {}

}  // namespace Launcher
