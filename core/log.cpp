/*
 * Formats printf-style messages, hands them to the registered sinks in the order they were added,
 * and builds the time-stamped lines a sink may write. The sink list has no lock, so it must be
 * complete before several threads log. A sink that logs re-enters logMessage and has to guard
 * against that itself.
 */
#include "core/log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/system.h"
#include "platform/text.h"

namespace _Util {
namespace {

std::vector<LogSink>& sinks() {
    static std::vector<LogSink> list;
    return list;
}

// Position i holds the name of level i + 1, so the order must follow LogLevel.
constexpr const char* kLevelNames[] = {"debug", "verbose", "info", "error", "fatal"};

}  // namespace

void logMessage(const char* format, ...) {
    auto& list = sinks();
    if (list.empty() || !format)
        return;
    va_list args;
    va_start(args, format);
    // The measuring pass uses up its argument list, so it works on a copy.
    va_list measure;
    va_copy(measure, args);
    int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text;
    if (needed > 0) {
        text.resize(static_cast<size_t>(needed));
        // The extra byte is the terminator, which falls on the string's own closing zero.
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    for (const auto& sink : list)
        sink(debug, text.c_str());
}

void addLogSink(LogSink sink) {
    sinks().push_back(std::move(sink));
}

LogLevel logLevelFromName(const char* name) {
    if (!name || !*name)
        return none;
    for (int i = 0; i < 5; ++i)
        if (platform::asciiEqualsIgnoreCase(name, kLevelNames[i]))
            return static_cast<LogLevel>(i + 1);
    return none;
}

const char* logLevelName(int level) {
    if (level < 1 || level > 5)
        return "";
    return kLevelNames[level - 1];
}

std::string utcTimestampText() {
    using namespace std::chrono;
    platform::WallClock now = platform::wallClockNow();
    const std::int64_t daySeconds = 86400;
    std::int64_t days = now.seconds / daySeconds;
    std::int64_t rest = now.seconds % daySeconds;
    // Division truncates toward zero: -1 second gives day 0 and rest -1, corrected to day -1 and
    // rest 86399, which is 1969-12-31T23:59:59.
    if (rest < 0) {
        rest += daySeconds;
        --days;
    }
    year_month_day ymd{sys_days{std::chrono::days{days}}};
    char out[48];
    std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02d.%03d", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), int(rest / 3600), int(rest / 60 % 60),
                  int(rest % 60), now.millis);
    return out;
}

std::string formatLogLine(LogLevel level, const char* text) {
    std::string line = utcTimestampText();
    line += " [";
    line += logLevelName(level);
    line += "] ";
    if (text)
        line += text;
    return line;
}

}  // namespace _Util
