#pragma once
// UTF-8 <-> wide text at the operating-system boundary. wchar_t holds UTF-16 code units on
// Windows and code points on POSIX.
#include <string>

namespace platform {

// False in *ok (when given) and an empty result when the input is not valid.
std::string utf8FromWide(const std::wstring& text, bool* ok = nullptr);
std::wstring wideFromUtf8(const std::string& text, bool* ok = nullptr);

}  // namespace platform
