#pragma once
// Test seam of the self-update (linked into test binaries only).

namespace Launcher::seam {

// Forgets the program-files folder computed once per process.
void resetSelfUpdate();

}  // namespace Launcher::seam
