#pragma once
// Settings of the request layer that tests shorten or redirect. Production code only reads
// them; the defaults are the product's values.
#include <string>

namespace Launcher {

// A file transfer that receives no byte for this long ends as a failed attempt, so the
// fallback iteration moves on (and a later attempt resumes from what was written).
inline constexpr long kDefaultStallSeconds = 60;

long stallSeconds();
// A certificate file (PEM) trusted instead of the system's bundle; empty for the system's.
std::string trustedCaFile();

namespace requesttesting {
// Tests only: a shorter stall window (0 or less restores the default).
void setStallSeconds(long seconds);
// Tests only: trust the certificates of this PEM file (empty restores the system's bundle).
void setTrustedCaFile(const std::string& path);
}  // namespace requesttesting

}  // namespace Launcher
