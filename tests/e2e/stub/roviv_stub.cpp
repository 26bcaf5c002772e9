// A stand-in for the app loader "ROviv.exe": records what it was started with into a new file
// in the folder named by E2E_STUB_RECORD_DIR, then stays for E2E_STUB_SLEEP_MS milliseconds
// (so that a test can have it running). One line per fact: "arg=", "cwd=", "env=".
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

int main(int argc, char** argv, char** envp) {
    namespace fs = std::filesystem;
    const char* dir = std::getenv("E2E_STUB_RECORD_DIR");
    if (dir && *dir) {
        std::random_device rd;
        const std::string name =
            "run-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
            "-" + std::to_string(rd());
        const fs::path tmp = fs::path(dir) / (name + ".part");
        {
            std::ofstream out(tmp, std::ios::binary);
            for (int i = 1; i < argc; ++i)
                out << "arg=" << argv[i] << "\n";
            std::error_code ec;
            out << "cwd=" << fs::current_path(ec).string() << "\n";
            for (char** e = envp; e && *e; ++e)
                out << "env=" << *e << "\n";
        }
        std::error_code ec;
        fs::rename(tmp, fs::path(dir) / (name + ".txt"), ec);
    }
    if (const char* sleepMs = std::getenv("E2E_STUB_SLEEP_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(sleepMs)));
    return 0;
}
