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

}  // namespace platform
