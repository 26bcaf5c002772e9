// Quoting of one command-line argument: plain when it has no blank, tab or double quote;
// otherwise enclosed in double quotes, every double quote preceded by a backslash and the
// backslashes before a double quote (or before the closing quote) doubled.
#include "platform/win32/native.h"

namespace platform::win32 {

std::wstring quoteArgument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        if (c == L'"')
            out.append(slashes * 2 + 1, L'\\');
        else
            out.append(slashes, L'\\');
        slashes = 0;
        out.push_back(c);
    }
    out.append(slashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

}  // namespace platform::win32
