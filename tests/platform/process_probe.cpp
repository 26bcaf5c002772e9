// Started by the process tests (a shell script would need a POSIX shell). When the variable
// LAUNCHER_PROBE_RECORD names a file, it writes there its arguments joined by spaces and its
// working directory, separated by '|' (a copy of it stands in for a program the launcher
// starts). Otherwise, with arguments, it writes "out.txt" in its working directory: that
// directory, its first two arguments and the variable LAUNCHER_PROCESS_TEST_VALUE, joined by
// '|'. With the one argument "sleep" it runs for two seconds; without arguments it only exits.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// Written whole under another name, then renamed: the test waits for the complete line.
int writeWhole(const std::filesystem::path& path, const std::string& line) {
    std::filesystem::path part = path;
    part += ".part";
    std::FILE* out = std::fopen(part.string().c_str(), "wb");
    if (!out)
        return 1;
    const bool written = std::fwrite(line.data(), 1, line.size(), out) == line.size();
    if (std::fclose(out) != 0 || !written)
        return 1;
    std::error_code ec;
    std::filesystem::rename(part, path, ec);
    return ec ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::error_code ec;
    if (const char* record = std::getenv("LAUNCHER_PROBE_RECORD")) {
        std::string args;
        for (int i = 1; i < argc; ++i)
            args += (i > 1 ? " " : "") + std::string(argv[i]);
        return writeWhole(record, args + "|" + std::filesystem::current_path(ec).string() + "\n");
    }
    if (argc < 2)
        return 0;
    if (argc == 2 && std::string(argv[1]) == "sleep") {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return 0;
    }
    const std::string dir = std::filesystem::current_path(ec).string();
    const char* value = std::getenv("LAUNCHER_PROCESS_TEST_VALUE");
    const std::string line =
        dir + "|" + argv[1] + "|" + (argc > 2 ? argv[2] : "") + "|" + (value ? value : "") + "\n";
    return writeWhole("out.txt", line);
}
