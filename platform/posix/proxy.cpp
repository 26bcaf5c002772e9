// No system proxy settings beyond the environment, which libcurl reads itself.
#include "platform/os.h"

namespace platform {

SystemProxy os::systemProxyFor(const std::string&) {
    return SystemProxy{};
}

}  // namespace platform
