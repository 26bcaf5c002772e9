#pragma once
// Test seam of the storage layout (linked into test binaries only).

namespace Launcher::seam {

// Forgets every cached folder, so that the next call computes it again (after a test moved
// the folders the platform reports).
void resetStorageLayout();

}  // namespace Launcher::seam
