/*
 * Turns a program name into a file and runs it to its end. runProgram resolves the name through
 * findProgram, widens the arguments, starts the child and blocks until it exits. Each way to fail,
 * not found, not started or ended badly, gives false and its own message.
 */
#include "tools/program_run.h"

#include "platform/child_process.h"
#include "platform/env.h"
#include "platform/path.h"
#include "tools/release_publisher.h"

namespace tools {
namespace fs = std::filesystem;

fs::path findProgram(const std::string& name) {
    if (name.empty())
        return {};
    std::error_code ec;
    // A name with a separator is tested as given: PATH is not searched and kProgramSuffix is not
    // added.
    if (name.find_first_of("/\\") != std::string::npos)
        return fs::is_regular_file(name, ec) ? fs::path(name) : fs::path();
    const std::string folders = platform::getEnv("PATH").value_or(std::string());
    const std::string file = name + platform::kProgramSuffix;
    std::size_t start = 0;
    while (start < folders.size()) {
        std::size_t end = folders.find(platform::kSearchPathSeparator, start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        // An empty PATH entry is skipped rather than read as the current folder.
        if (!folder.empty()) {
            const fs::path candidate = fs::path(folder) / file;
            if (fs::is_regular_file(candidate, ec))
                return candidate;
        }
        // After the last folder end is folders.size(), so start passes it and the loop ends.
        start = end + 1;
    }
    return {};
}

bool runProgram(const std::string& program, const std::vector<std::string>& args,
                const std::string& what, std::string& error) {
    const fs::path file = findProgram(program);
    if (file.empty()) {
        error = "cannot find " + program + " (needed to " + what + ")";
        return false;
    }
    std::vector<std::wstring> wideArgs;
    for (const std::string& a : args)
        wideArgs.push_back(widePath(fs::path(a)));
    platform::ChildProcess child;
    // A relative PATH entry gives a relative hit, hence fs::absolute.
    if (!child.start(widePath(fs::absolute(file)), wideArgs, {})) {
        error = "cannot start " + file.string();
        return false;
    }
    const std::optional<int> status = child.wait();
    if (!status || *status != 0) {
        error =
            program + " failed to " + what +
            (status ? " (exit status " + std::to_string(*status) + ")" : " (ended by a signal)");
        return false;
    }
    return true;
}

}  // namespace tools
