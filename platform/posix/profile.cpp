#include "platform/profile.h"

#include <string>

#include "platform/profile_text.h"

namespace platform {

std::wstring readProfileString(const std::wstring& file, const std::wstring& section,
                               const std::wstring& key, const std::wstring& defaultValue) {
    std::string bytes;
    if (!readProfileBytes(file, bytes))
        return defaultValue;
    return profileValue(bytes, section, key, defaultValue);
}

}  // namespace platform
