#pragma once
// The User-Agent that every download request sends.
#include <string>

namespace Launcher {

// "Mozilla/5.0 (<OS full name>; <OS version>; x86) TBX.Launcher/<build version>". Called
// once during start, before any request is created.
void buildUserAgent();
// Empty until buildUserAgent has run; only read afterwards.
const std::string& userAgent();

}  // namespace Launcher
