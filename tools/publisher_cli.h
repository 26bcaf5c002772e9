#pragma once
// The command line of release_publisher: options with values (each possibly repeated) and
// flags after the command word, and the two ways a command ends badly.
#include <map>
#include <string>
#include <vector>

namespace tools {

struct Arguments {
    std::multimap<std::string, std::string> values;  // flags map to ""
    std::string problem;                             // set when the command line is wrong

    bool has(const std::string& name) const { return values.count(name) > 0; }
    std::string one(const std::string& name) const;
    std::vector<std::string> all(const std::string& name) const;
};

// Reads argv[2..]: every argument must be one of `withValue` (followed by its value) or of
// `flags`; the first that is not sets `problem`.
Arguments parseArguments(int argc, char** argv, const std::vector<std::string>& withValue,
                         const std::vector<std::string>& flags);

// A decimal number in [low, high], nothing else.
bool parseNumber(const std::string& text, long long low, long long high, long long& out);

// Prints the problem with a pointer to --help; exit status 2.
int usage(const std::string& problem);
// Prints the error; exit status 1.
int failed(const std::string& error);

}  // namespace tools
