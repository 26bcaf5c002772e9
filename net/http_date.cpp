/*
 * Turns a count of seconds since 1970 into the GMT date text of HTTP headers, splitting it with
 * the chrono calendar types and taking day and month names from its own tables, so no locale plays
 * a part.
 */
#include "net/http_date.h"

#include <chrono>
#include <cstdio>

namespace Launcher {

namespace {
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// 9999-12-31 23:59:59 UTC: the last second with a four-digit year.
constexpr std::int64_t kLastFourDigitYearSecond = 253402300799;
// "Thu, 01 Jan 2015 00:00:00 GMT" and its NUL.
constexpr int kHttpDateBufferSize = 32;
}  // namespace

std::string httpDate(std::int64_t seconds) {
    using namespace std::chrono;
    // A fifth year digit would break the format's fixed width.
    if (seconds < 0 || seconds > kLastFourDigitYearSecond)
        return std::string();
    sys_seconds time{std::chrono::seconds{seconds}};
    sys_days day = floor<days>(time);
    year_month_day date{day};
    hh_mm_ss clock{time - day};
    char buffer[kHttpDateBufferSize];
    // weekday encodes Sunday as 0, while month counts from 1, hence the - 1. 1420070400 is day
    // 16436 with no rest: Thursday, 1 January 2015.
    std::snprintf(buffer, sizeof buffer, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                  kDayNames[weekday{day}.c_encoding()], static_cast<unsigned>(date.day()),
                  kMonthNames[static_cast<unsigned>(date.month()) - 1],
                  static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return buffer;
}

}  // namespace Launcher
