/*
 * Treats EACCES and EPERM as denied access and gives paths no root name.
 */
#include <cerrno>

#include "platform/error.h"
#include "platform/path.h"

namespace platform {

bool isAccessDenied(long code) {
    return code == EACCES || code == EPERM;
}

long accessDeniedCode() {
    return EACCES;
}

size_t rootNameLength(const std::wstring&) {
    return 0;
}

}  // namespace platform
