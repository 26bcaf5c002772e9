#pragma once
// The app loader checks: whether this installation's app loader runs, and whether its files
// fit the update manifest (executable present, matching 32-bit or 64-bit build).
#include <cstddef>
#include <string>
#include <thread>

#include "core/update_kind.h"

namespace Launcher {

class CVersionInfo;

// The running check looks at this many processes at most; more are ignored.
inline constexpr std::size_t kMaxCheckedProcesses = 1024;
// Module names longer than this cannot be read.
inline constexpr std::size_t kMaxModuleNameChars = 260;

// Architecture codes.
inline constexpr int kArchUnknown = 0;
inline constexpr int kArchX86 = 1;
inline constexpr int kArchX64 = 2;

// "x86" 1, "x64" 2 (letter case ignored), anything else 0.
int archCodeFromName(const char* name);

// True when a process runs "ROviv.exe" from `dir` (a directory with its trailing separator,
// compared ignoring case). One from another directory does not count.
bool isAppLoaderRunning(const wchar_t* dir);

// isAppLoaderRunning begun ahead of its use: looking through the processes takes a few
// milliseconds, which pass while the window starts instead of before the first request.
class AppLoaderRunningCheck {
public:
    AppLoaderRunningCheck() = default;
    // Waits for a check that still runs.
    ~AppLoaderRunningCheck();
    AppLoaderRunningCheck(const AppLoaderRunningCheck&) = delete;
    AppLoaderRunningCheck& operator=(const AppLoaderRunningCheck&) = delete;

    // Begins the check of `dir` on a thread of its own (when none can be started, it runs at
    // the first answer); a second call does nothing.
    void begin(std::wstring dir);
    // The first answer after begin() is that check's; every other one looks again now.
    bool running(const wchar_t* dir);

private:
    std::wstring dir_;
    std::thread thread_;
    bool begun_ = false;
    bool answer_ = false;
};

// The architecture code of "ROviv.exe" in `dir`; 0 for other types and a missing file.
int binaryArch(const wchar_t* dir);

// The Windows driver's update-path check: the base checks, then for the app loader its
// executable and its architecture against the manifest's. A mismatch removes the installed
// app loader and its version record.
const char* appLoaderUpdatePathCheck(UPDATE kind, const CVersionInfo& local,
                                     const CVersionInfo& remote);

}  // namespace Launcher
