/*
 * Answers a resource request with an empty view, whatever number is passed.
 */
#include "platform/resource.h"

namespace platform {

std::string_view moduleResource(int) {
    return std::string_view();
}

}  // namespace platform
