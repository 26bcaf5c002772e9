// The program's fronts of the request settings (test binaries link net/seam/ instead).
#include "net/request_settings.h"

namespace Launcher {

long stallSeconds() {
    return kDefaultStallSeconds;
}

std::string trustedCaFile() {
    return std::string();
}

}  // namespace Launcher
