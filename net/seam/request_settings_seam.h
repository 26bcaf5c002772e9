#pragma once
// Test seam of the request settings: linked into test binaries in place of the program's
// fronts (net/request_settings.cpp).
#include <string>

namespace Launcher::seam {

// A shorter stall window (0 or less restores the default).
void setStallSeconds(long seconds);
// Trust the certificates of this PEM file (empty restores the system's bundle).
void setTrustedCaFile(const std::string& path);

}  // namespace Launcher::seam
