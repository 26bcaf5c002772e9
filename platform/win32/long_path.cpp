// Paths as the file calls are given them: absolute, in the form without the MAX_PATH limit.
#include <windows.h>

#include <string>

#include "platform/path.h"
#include "platform/win32/native.h"

namespace platform::win32 {
namespace {

bool hasPrefix(const std::wstring& path) {
    // "\\?\" (no rewriting), "\\.\" (devices) and "\??\" (the object manager's own form).
    return path.size() >= 4 && isPathSeparator(path[0]) && path[3] == L'\\' &&
           ((isPathSeparator(path[1]) && (path[2] == L'?' || path[2] == L'.')) ||
            (path[1] == L'?' && path[2] == L'?'));
}

}  // namespace

std::wstring prefixedFullPath(const std::wstring& full) {
    if (full.empty() || hasPrefix(full))
        return full;
    // "\\server\share\..." becomes "\\?\UNC\server\share\...".
    if (full.size() > 2 && isPathSeparator(full[0]) && isPathSeparator(full[1]))
        return L"\\\\?\\UNC\\" + full.substr(2);
    if (rootNameLength(full) == 2 && full.size() > 2 && isPathSeparator(full[2]))
        return L"\\\\?\\" + full;
    return full;
}

std::wstring filePath(const std::wstring& path) {
    if (path.empty() || hasPrefix(path))
        return path;
    // The prefixed form is taken literally: "..", "." and "/" are resolved here first.
    std::wstring full(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD n =
            GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0)
            return path;
        if (n < full.size()) {
            full.resize(n);
            return prefixedFullPath(full);
        }
        full.resize(n);
    }
    return path;
}

}  // namespace platform::win32
