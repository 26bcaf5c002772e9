#pragma once
// The printf-style log call used everywhere and its sinks. Texts are UTF-8.
#include <functional>
#include <string>

namespace _Util {

enum LogLevel { none = 0, debug = 1, verbose = 2, info = 3, error = 4, fatal = 5 };

using LogSink = std::function<void(LogLevel level, const char* text)>;

// Formats and hands the message to every sink with level `debug`. Returns at once, without
// formatting, when there is no sink or no format. The format is checked as GNU printf, which
// the Windows build's C runtime implements too (it is built with the ANSI stdio of mingw).
void logMessage(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(gnu_printf, 1, 2)))
#endif
    ;

// Appends a sink. Sinks are added before other threads log and are never removed.
void addLogSink(LogSink sink);

// The level named (case-insensitively) by `name`; 0 for null, empty or unknown names.
LogLevel logLevelFromName(const char* name);
// "debug" .. "fatal"; empty text outside 1..5.
const char* logLevelName(int level);

// The UTC time now as "YYYY-MM-DDTHH:MM:SS.mmm" (no zone suffix).
std::string utcTimestampText();
// One log line without its line end: time stamp, blank, "[level]", blank, text.
std::string formatLogLine(LogLevel level, const char* text);

}  // namespace _Util

namespace Launcher {
using _Util::logMessage;
}
