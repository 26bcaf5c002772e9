#pragma once
// Test seam of the component table (linked into test binaries only): a test adds a component
// of its own after the program's.
#include "core/components.h"

namespace Launcher::seam {

// Adds `row` after the program's components (its strings and its list of kept entries must
// outlive the test).
void addComponent(const ComponentRow& row);
// Back to the program's components.
void resetComponents();

}  // namespace Launcher::seam
