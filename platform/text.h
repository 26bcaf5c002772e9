#pragma once
// UTF-8 <-> wide text at the operating-system boundary. wchar_t holds UTF-16 code units on
// Windows and code points on POSIX.
#include <string>
#include <string_view>

namespace platform {

// False in *ok (when given) and an empty result when the input is not valid.
std::string utf8FromWide(const std::wstring& text, bool* ok = nullptr);
std::wstring wideFromUtf8(const std::string& text, bool* ok = nullptr);

// Narrow text compared letter case aside for 'A'-'Z' only: names, keywords and prefixes of
// protocols, where other bytes (parts of UTF-8 sequences) must match exactly.
char asciiLower(char c);
std::string asciiLower(std::string text);
bool asciiEqualsIgnoreCase(std::string_view a, std::string_view b);
bool asciiStartsWithIgnoreCase(std::string_view text, std::string_view prefix);

// Wide text compared letter case aside as towlower folds it: paths and names the system
// itself treats without regard to case, non-ASCII letters included.
bool equalsIgnoreCase(std::wstring_view a, std::wstring_view b);
bool startsWithIgnoreCase(std::wstring_view text, std::wstring_view prefix);
bool endsWithIgnoreCase(std::wstring_view text, std::wstring_view suffix);

}  // namespace platform
