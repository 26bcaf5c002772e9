// The program's components as they are built in.
#include "core/components.h"

namespace Launcher {

std::span<const ComponentRow> components() {
    return kProductComponents;
}

}  // namespace Launcher
