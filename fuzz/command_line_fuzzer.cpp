// The Windows command-line rules: a parameter string split into arguments, and the argument
// vector of a start.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#ifndef _WIN32
#include "platform/posix/posix_only.h"
#endif
#include "platform/process.h"

namespace {

// The quoting a Windows caller applies to one argument; splitting gives it back unchanged.
std::wstring quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        out += c;
        slashes = 0;
    }
    out.append(2 * slashes, L'\\');
    out += L'"';
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzzsupport::require;
    // Each byte is one character, so every quote, backslash and blank is reachable.
    std::wstring parameters;
    for (std::size_t i = 0; i < size; ++i)
        parameters += static_cast<wchar_t>(data[i]);

    const std::vector<std::wstring> args = platform::splitCommandLine(parameters);
    require(args.size() <= parameters.size(), "more arguments than characters");
    std::wstring joined;
    for (const std::wstring& arg : args) {
        require(arg.size() <= parameters.size(), "an argument longer than its text");
        joined += (joined.empty() ? L"" : L" ") + quoted(arg);
    }
    require(platform::splitCommandLine(joined) == args, "quoted arguments split differently");

#ifndef _WIN32  // the argument vector of a POSIX start
    for (bool elevated : {false, true}) {
        const std::vector<std::wstring> argv = platform::posix::startArguments(
            L"/opt/game/", L"ROviv.exe", parameters, platform::kVerbRunAs, elevated);
        require(argv.size() >= args.size() + 1 &&
                    std::equal(args.begin(), args.end(), argv.end() - args.size()),
                "a start does not pass the split parameters last");
    }
#endif
    return 0;
}
