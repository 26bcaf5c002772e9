// Process entry of the launcher. Exit code 1: the start stage failed (before any window);
// 2: the window ran.
#include <cerrno>
#include <string>

#include "platform/text.h"
#include "win/main_process_win.h"

namespace {

// The command line as the Windows entry receives it: everything after the program name.
std::wstring commandLineOf(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    return platform::wideFromUtf8(line);
}

// Stands for the module instance handle that the window stage remembers.
const char kModuleInstance = 0;

}  // namespace

int main(int argc, char** argv) {
    errno = 0;
    const std::wstring commandLine = commandLineOf(argc, argv);
    int r;
    {
        Launcher::CMainProcess_Win driver(commandLine.c_str());
        r = driver.start();
        if (r == 0)
            r = driver.runWindowStage(&kModuleInstance);
    }
    return r;
}
