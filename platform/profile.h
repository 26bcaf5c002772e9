#pragma once
// Reading of profile (INI) files with the Windows semantics: "[section]" headers and
// "key=value" lines, section and key names compared without regard to case, the first
// matching section and key win, blanks around names and values and one pair of enclosing
// quotes around a value are dropped, lines starting with ';' are comments.
#include <cstddef>
#include <string>

namespace platform {

// Values longer than this are cut to it.
inline constexpr std::size_t kProfileValueMaxChars = 260;
// A larger profile file is not read.
inline constexpr std::size_t kProfileFileMaxBytes = 1024 * 1024;

// The value of `key` in `section` of `file`; `defaultValue` when the file cannot be read or
// has no such section or key. The file may be UTF-8 (with or without a byte-order mark),
// UTF-16LE with a byte-order mark, or single-byte text, which is read as Latin-1.
std::wstring readProfileString(const std::wstring& file, const std::wstring& section,
                               const std::wstring& key, const std::wstring& defaultValue = L"");

}  // namespace platform
