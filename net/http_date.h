#pragma once
// The date format of HTTP headers.
#include <cstdint>
#include <string>

namespace Launcher {

// "Thu, 01 Jan 2015 00:00:00 GMT" for seconds since 1970 UTC (English names, independent of
// the locale). Empty for negative times and for times after the year 9999.
std::string httpDate(std::int64_t seconds);

}  // namespace Launcher
