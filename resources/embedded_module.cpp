// The embedded documents of a Windows build: data resources of the executable.
#include "platform/resource.h"
#include "resources/embedded.h"

namespace Launcher {

std::string_view embeddedResource(int id) {
    return platform::moduleResource(id);
}

}  // namespace Launcher
