// Started by the process tests (a shell script would need a POSIX shell): with arguments, it
// writes "out.txt" in its working directory: that directory, its first two arguments and the
// variable LAUNCHER_PROCESS_TEST_VALUE, joined by '|'. With the one argument "sleep" it runs
// for two seconds; without arguments it only exits.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 2)
        return 0;
    if (argc == 2 && std::string(argv[1]) == "sleep") {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return 0;
    }
    std::error_code ec;
    const std::string dir = std::filesystem::current_path(ec).string();
    const char* value = std::getenv("LAUNCHER_PROCESS_TEST_VALUE");
    const std::string line =
        dir + "|" + argv[1] + "|" + (argc > 2 ? argv[2] : "") + "|" + (value ? value : "") + "\n";
    // Written whole under another name, then renamed: the test waits for the complete line.
    std::FILE* out = std::fopen("out.txt.part", "wb");
    if (!out)
        return 1;
    const bool written = std::fwrite(line.data(), 1, line.size(), out) == line.size();
    if (std::fclose(out) != 0 || !written)
        return 1;
    std::filesystem::rename("out.txt.part", "out.txt", ec);
    return ec ? 1 : 0;
}
