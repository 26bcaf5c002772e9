#pragma once
// Checks a release as players' launchers see it: the tree served at a base URL (BASE/portal/
// and BASE/cdn/, as the publisher writes them), fetched over HTTP(S).
#include <string>
#include <vector>

#include "net/release_signature.h"

namespace tools {

struct ReleaseCheck {
    std::string baseUrl;  // the release tree's root; "/portal" and "/cdn" are below it
    // With keys every document must carry a valid signature by one of them; without, the
    // signatures found are only checked to be well-formed.
    std::vector<Launcher::ReleasePublicKey> keys;
    long timeoutSeconds = 120;  // per file
};

struct ReleaseCheckReport {
    std::vector<std::string> checked;   // one line per file found right
    std::vector<std::string> problems;  // what a launcher would trip over
    std::vector<std::string> warnings;  // cache headers that do not fit the kind of file
};

// Fetches the URL configuration, the routes, the brand images it names and the three
// update manifests with every package and patch they offer; checks status, size, SHA-256
// checksum, signatures and the cache headers each kind of file should have (warnings).
// True when no problem was found. The brand configuration must be loaded (loadBrand).
bool checkRelease(const ReleaseCheck& check, ReleaseCheckReport& report);

}  // namespace tools
