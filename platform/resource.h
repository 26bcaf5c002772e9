#pragma once
// Data resources compiled into the running executable's resource section (Windows RCDATA).
#include <string_view>

namespace platform {

// The bytes of data resource `id` of the running executable; empty when it has none (POSIX
// executables have no resource section: the build embeds their documents as arrays).
std::string_view moduleResource(int id);

}  // namespace platform
