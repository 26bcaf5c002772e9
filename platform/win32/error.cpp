#include "platform/error.h"

#include <windows.h>

#include "platform/path.h"
#include "platform/text.h"
#include "platform/win32/native.h"

namespace platform {

namespace win32 {

SysError lastError(DWORD code) {
    SysError err;
    err.code = code ? static_cast<long>(code) : static_cast<long>(ERROR_GEN_FAILURE);
    // The wide text, in the user's language, converted to UTF-8: the ANSI form would reach the
    // log and the events in the system's code page.
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(err.code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (n && text) {
        std::wstring wide(text, n);
        while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' ||
                                 wide.back() == L' ' || wide.back() == L'.'))
            wide.pop_back();
        err.text = utf8FromWide(wide);
    }
    if (err.text.empty())
        err.text = "system error " + std::to_string(err.code);
    if (text)
        LocalFree(text);
    return err;
}

// The trailing separator is kept: "C:\a\b" gives "C:\a\", and a bare file name gives an empty
// string.
std::wstring folderOf(const std::wstring& path) {
    const size_t at = path.find_last_of(L"\\/");
    return at == std::wstring::npos ? std::wstring() : path.substr(0, at + 1);
}

}  // namespace win32

bool isAccessDenied(long code) {
    // A file held open or locked by another process is treated like one without permission.
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
           code == ERROR_LOCK_VIOLATION || code == ERROR_WRITE_PROTECT;
}

long accessDeniedCode() {
    return ERROR_ACCESS_DENIED;
}

size_t rootNameLength(const std::wstring& path) {
    // "C:" and the like.
    if (path.size() >= 2 && path[1] == L':' &&
        ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')))
        return 2;
    // "\\server\share" (and "\\?\..." forms): the server and share names belong to the root.
    if (path.size() >= 2 && isPathSeparator(path[0]) && isPathSeparator(path[1])) {
        size_t i = 2;
        // The first pass takes the server and its separator, the second the share:
        // "\\srv\share\dir" gives 11, and "\\srv" alone gives 5.
        for (int part = 0; part < 2 && i <= path.size(); ++part) {
            while (i < path.size() && !isPathSeparator(path[i]))
                ++i;
            if (part == 0 && i < path.size())
                ++i;
        }
        return i;
    }
    return 0;
}

}  // namespace platform
