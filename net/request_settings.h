#pragma once
// Settings of the request layer. The program's fronts (request_settings.cpp) give the
// product's values; the test seam (net/seam/) lets tests shorten or redirect them.
#include <string>

namespace Launcher {

// A file transfer that receives no byte for this long ends as a failed attempt, so the
// fallback iteration moves on (and a later attempt resumes from what was written).
inline constexpr long kDefaultStallSeconds = 60;

long stallSeconds();
// A certificate file (PEM) trusted instead of the system's bundle; empty for the system's.
std::string trustedCaFile();

}  // namespace Launcher
