/*
 * Reads and changes this process's environment, converting wide names and values to UTF-8 bytes
 * and back.
 */
#include "platform/env.h"

#include <cstdlib>

#include "platform/os.h"
#include "platform/posix/native.h"

namespace platform {

std::optional<std::string> getEnv(const char* name) {
    if (!name)
        return std::nullopt;
    const char* v = std::getenv(name);
    if (!v)
        return std::nullopt;
    // Copied because a later setenv or unsetenv may invalidate the pointer that getenv returned.
    return std::string(v);
}

std::optional<std::wstring> getEnvWide(const wchar_t* name) {
    if (!name)
        return std::nullopt;
    auto v = getEnv(posix::native(name).c_str());
    if (!v)
        return std::nullopt;
    return posix::wide(*v);
}

bool os::setEnv(const std::wstring& name, const std::wstring* value) {
    // An empty value removes the variable, just as a null one does.
    if (!value || value->empty())
        return unsetEnv(name);
    return ::setenv(posix::native(name).c_str(), posix::native(*value).c_str(), 1) == 0;
}

bool unsetEnv(const std::wstring& name) {
    return ::unsetenv(posix::native(name).c_str()) == 0;
}

}  // namespace platform
