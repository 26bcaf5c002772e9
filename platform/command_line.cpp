// The Windows command-line rules, shared by every platform: a Windows child splits its
// parameter string this way, so a POSIX start splits it the same way before it executes.
#include "platform/process.h"

namespace platform {
namespace {

bool isBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

}  // namespace

std::vector<std::wstring> splitCommandLine(const std::wstring& parameters) {
    std::vector<std::wstring> args;
    const size_t n = parameters.size();
    size_t i = 0;
    for (;;) {
        while (i < n && isBlank(parameters[i]))
            ++i;
        if (i >= n)
            break;
        std::wstring arg;
        bool quoted = false;
        while (i < n) {
            wchar_t c = parameters[i];
            if (c == L'\\') {
                size_t slashes = 0;
                while (i < n && parameters[i] == L'\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && parameters[i] == L'"') {
                    arg.append(slashes / 2, L'\\');
                    if (slashes % 2 == 1) {
                        arg.push_back(L'"');
                        ++i;
                    }
                } else {
                    arg.append(slashes, L'\\');
                }
                continue;
            }
            if (c == L'"') {
                if (quoted && i + 1 < n && parameters[i + 1] == L'"') {
                    arg.push_back(L'"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && isBlank(c))
                break;
            arg.push_back(c);
            ++i;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::wstring quoteCommandLine(const std::vector<std::wstring>& args) {
    std::wstring line;
    for (const std::wstring& arg : args) {
        if (!line.empty())
            line.push_back(L' ');
        if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
            line += arg;
            continue;
        }
        line.push_back(L'"');
        size_t slashes = 0;
        for (wchar_t c : arg) {
            if (c == L'\\') {
                ++slashes;
                continue;
            }
            // Backslashes before a quote are doubled and the quote escaped; others stay.
            line.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
            slashes = 0;
            line.push_back(c);
        }
        // Before the closing quote they are doubled, so that it keeps its meaning.
        line.append(2 * slashes, L'\\');
        line.push_back(L'"');
    }
    return line;
}

}  // namespace platform
