/*
 * Reads, sets and removes variables of this process's environment. The narrow reader converts to
 * and from UTF-8 around the wide one, and setting a null or empty value removes the variable.
 */
#include "platform/env.h"

#include <windows.h>

#include "platform/os.h"
#include "platform/text.h"

namespace platform {
namespace {

// The environment block limits one variable to 32767 characters.
constexpr DWORD kMaxValueChars = 32767;

}  // namespace

std::optional<std::string> getEnv(const char* name) {
    if (!name)
        return std::nullopt;
    auto v = getEnvWide(wideFromUtf8(name).c_str());
    if (!v)
        return std::nullopt;
    return utf8FromWide(*v);
}

std::optional<std::wstring> getEnvWide(const wchar_t* name) {
    if (!name || !*name)
        return std::nullopt;
    std::wstring value(256, L'\0');
    for (;;) {
        // A return of 0 means either an empty value or a failure, so a stale error code must not
        // be mistaken for a missing variable.
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return std::wstring();
        }
        // On success n excludes the final null; when the buffer is too small it includes it. A
        // value of 300 characters first gives 301, then 300 in the enlarged buffer.
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        if (n > kMaxValueChars + 1)
            return std::nullopt;
        value.assign(n, L'\0');
    }
}

bool os::setEnv(const std::wstring& name, const std::wstring* value) {
    if (!value || value->empty())
        return unsetEnv(name);
    return !name.empty() && SetEnvironmentVariableW(name.c_str(), value->c_str()) != 0;
}

bool unsetEnv(const std::wstring& name) {
    if (name.empty())
        return false;
    if (SetEnvironmentVariableW(name.c_str(), nullptr))
        return true;
    // A variable that was already absent counts as removed.
    return GetLastError() == ERROR_ENVVAR_NOT_FOUND;
}

}  // namespace platform
