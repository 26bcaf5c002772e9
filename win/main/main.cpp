// POSIX process entry of the launcher (the Windows entry passes GetCommandLineW without the
// program name instead). The system gives an argument vector here: it is quoted by the Windows
// rules into the one command line the driver takes, so that splitting it gives every argument
// back unchanged. Exit code 1: the start stage failed (before any window); 2: the window ran.
#include <cerrno>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/text.h"
#include "win/main_process_win.h"

namespace {

// Stands for the module instance handle that the window stage remembers.
const char kModuleInstance = 0;

}  // namespace

int main(int argc, char** argv) {
    errno = 0;
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(platform::wideFromUtf8(argv[i]));
    const std::wstring commandLine = platform::quoteCommandLine(args);
    int r;
    {
        Launcher::CMainProcess_Win driver(commandLine.c_str());
        r = driver.start();
        if (r == 0)
            r = driver.runWindowStage(&kModuleInstance);
    }
    return r;
}
