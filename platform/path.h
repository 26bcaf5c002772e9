#pragma once
// Path conventions of the platform.
#include <string>

namespace platform {

#ifdef _WIN32
inline constexpr wchar_t kPathSeparator = L'\\';
// Between the folders of the PATH variable, and what names a program file.
inline constexpr char kSearchPathSeparator = ';';
inline constexpr const char kProgramSuffix[] = ".exe";
#else
inline constexpr wchar_t kPathSeparator = L'/';
inline constexpr char kSearchPathSeparator = ':';
inline constexpr const char kProgramSuffix[] = "";
#endif

// Both separators are accepted when reading paths on every platform.
inline bool isPathSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// Length of the root name at the start of a path ("C:", "\\server"; "" on POSIX paths), which
// path rewriting must keep as it is.
size_t rootNameLength(const std::wstring& path);

}  // namespace platform
