/*
 * Copies an embedded resource into a string the caller owns.
 */
#include "config/resources.h"

#include "resources/embedded.h"

namespace Launcher {

std::string loadResourceText(int id) {
    return std::string(embeddedResource(id));
}

}  // namespace Launcher
