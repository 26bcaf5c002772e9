#pragma once
// The error a platform call reports: the operating system's code and its text.
#include <string>

namespace platform {

struct SysError {
    long code = 0;
    std::string text;
    bool failed() const { return code != 0; }
};

// True when the code means the caller lacks the right (Windows ERROR_ACCESS_DENIED, POSIX
// EACCES/EPERM).
bool isAccessDenied(long code);

// The platform's access-denied code.
long accessDeniedCode();

}  // namespace platform
