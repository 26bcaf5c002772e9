#pragma once
// The file sink of the log: "Output.launcher.log", on only when "TBX_LOG_LEVEL" names a level.
#include <mutex>
#include <string>

#include "core/log.h"

namespace Launcher {

class LogFileSink {
public:
    // Called for every message: writes one line when the threshold (read once) is non-zero.
    void operator()(_Util::LogLevel level, const char* text);
    // The log directory, computed once at the first write.
    const std::wstring& directory();
    // The file inside `dir`: trailing backslashes of dir removed, then one separator.
    static std::wstring filePath(const std::wstring& dir);

private:
    std::once_flag thresholdOnce_;
    _Util::LogLevel threshold_ = _Util::none;
    std::once_flag directoryOnce_;
    std::wstring directory_;
};

// The process-wide sink that awake registers.
LogFileSink& logFileSink();

}  // namespace Launcher
