// Process entry of the Windows launcher. Exit code 1: the start stage failed (before any
// window); 2: the window ran.
#include <windows.h>

#include <cerrno>

#include "win/main_process_win.h"

namespace {

// The command line after the program name, split off the way the C runtime does it for the
// entry point: a quoted program name ends at the next double quote, an unquoted one at the
// first blank or tab; the blanks after it are skipped.
const wchar_t* argumentsOf(const wchar_t* line) {
    if (!line)
        return L"";
    const wchar_t* p = line;
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"')
            ++p;
        if (*p == L'"')
            ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t')
            ++p;
    }
    while (*p == L' ' || *p == L'\t')
        ++p;
    return p;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // Libraries loaded by name are never looked for in the current directory.
    SetDllDirectoryW(L"");
    errno = 0;
    const wchar_t* commandLine = argumentsOf(GetCommandLineW());
    int r;
    {
        Launcher::CMainProcess_Win driver(commandLine);
        r = driver.start();
        if (r == 0)
            r = driver.runWindowStage(instance);
    }
    return r;
}
