#pragma once
// Running another program from a publisher command (makensis, osslsigncode) and waiting
// for it. Its output goes to this process's standard output and error.
#include <filesystem>
#include <string>
#include <vector>

namespace tools {

// `name` itself when it holds a directory separator, else the first executable of that name
// in the folders of PATH; empty when there is none.
std::filesystem::path findProgram(const std::string& name);

// Runs `program` (found by findProgram) with `args` and waits for it. True when it ran and
// exited with status 0; otherwise false with a message naming `what` in `error`.
bool runProgram(const std::string& program, const std::vector<std::string>& args,
                const std::string& what, std::string& error);

}  // namespace tools
