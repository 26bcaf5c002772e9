#pragma once
// The resources compiled into the executable: 166 the launcher's version record, 167 the
// brand configuration, 168 the default URL configuration. Empty for any other id.
#include <string_view>

namespace Launcher {
std::string_view embeddedResource(int id);
// The release public keys the build was configured with (Base64, one per line); "" for none.
std::string_view embeddedReleasePublicKeys();
}  // namespace Launcher
