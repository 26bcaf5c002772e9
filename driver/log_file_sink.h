#pragma once
// The file sink of the log: "Output.launcher.log", on only when "TBX_LOG_LEVEL" names a level.
#include <atomic>
#include <mutex>
#include <string>

#include "core/log.h"

namespace Launcher {

class LogFileSink {
public:
    // Called for every message: writes one line when the threshold (read once) is non-zero.
    // Messages logged by the sink's own work (computing or creating its folder) go nowhere:
    // the sink never writes through itself.
    void operator()(_Util::LogLevel level, const char* text);
    // The log directory, computed once at the first write. Must not be called from inside
    // its own computation (the sink guards against that).
    const std::wstring& directory();
    // The file inside `dir`: trailing backslashes of dir removed, then one separator.
    static std::wstring filePath(const std::wstring& dir);

private:
    std::once_flag thresholdOnce_;
    _Util::LogLevel threshold_ = _Util::none;
    std::once_flag directoryOnce_;
    std::wstring directory_;
    // Set once creating the folder failed: that is reported once (by the file operation),
    // not on every line.
    std::atomic<bool> folderFailed_{false};
};

// The process-wide sink that awake registers.
LogFileSink& logFileSink();

}  // namespace Launcher
