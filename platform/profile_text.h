#pragma once
// Inside the platform layer: the profile reader of the layer itself, which the POSIX build
// uses for every file and the Windows build for the files its system reader mistakes (UTF-8
// with a byte-order mark).
#include <string>

namespace platform {

// The bytes of a profile file; false when it cannot be read or is larger than
// kProfileFileMaxBytes.
bool readProfileBytes(const std::wstring& file, std::string& out);
// The value of `key` in `section` of a profile file's bytes, by the rules of profile.h.
std::wstring profileValue(const std::string& bytes, const std::wstring& section,
                          const std::wstring& key, const std::wstring& defaultValue);

}  // namespace platform
