/*
 * Parses a command's options into a multimap and reports bad endings. parseArguments stops at the
 * first wrong argument and leaves the reason in problem, so callers test that before reading
 * values. usage and failed print to stderr and return the exit status for the command to pass on.
 */
#include "tools/publisher_cli.h"

#include <cstdio>
#include <cstdlib>

namespace tools {

std::string Arguments::one(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
}

std::vector<std::string> Arguments::all(const std::string& name) const {
    std::vector<std::string> out;
    // equal_range keeps equal keys in insertion order, so repeated options come back as they stood
    // on the command line.
    for (auto [it, end] = values.equal_range(name); it != end; ++it)
        out.push_back(it->second);
    return out;
}

Arguments parseArguments(int argc, char** argv, const std::vector<std::string>& withValue,
                         const std::vector<std::string>& flags) {
    Arguments args;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        auto known = [&](const std::vector<std::string>& names) {
            for (const std::string& n : names)
                if (n == arg)
                    return true;
            return false;
        };
        if (known(flags)) {
            args.values.emplace(arg, "");
        } else if (known(withValue)) {
            if (i + 1 >= argc) {
                args.problem = arg + " needs a value";
                return args;
            }
            // The next argument is taken whatever it looks like, even when it is itself an option
            // name.
            args.values.emplace(arg, argv[++i]);
        } else {
            args.problem = "unknown argument " + arg;
            return args;
        }
    }
    return args;
}

// out is written even when the result is false: "12x" leaves 12 there.
bool parseNumber(const std::string& text, long long low, long long high, long long& out) {
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && end && *end == '\0' && out >= low && out <= high;
}

int usage(const std::string& problem) {
    std::fprintf(stderr, "release_publisher: %s\n(see release_publisher --help)\n",
                 problem.c_str());
    return 2;
}

int failed(const std::string& error) {
    std::fprintf(stderr, "release_publisher: %s\n", error.c_str());
    return 1;
}

}  // namespace tools
