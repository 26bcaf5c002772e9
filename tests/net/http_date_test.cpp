/*
 * Checks httpDate against fixed timestamps, among them a leap day and both ends of its range.
 */
#include "net/http_date.h"

#include <gtest/gtest.h>

namespace Launcher {
namespace {

// Seconds before 1970 or past the year 9999 give an empty string: 253402300799 is the last one
// formatted.
TEST(HttpDate, FormatsUtcInEnglish) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {1420070400, "Thu, 01 Jan 2015 00:00:00 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {1700000000, "Tue, 14 Nov 2023 22:13:20 GMT"},
        {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
        {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
        {-1, ""},
        {253402300800, ""},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(httpDate(seconds), text) << seconds;
}

}  // namespace
}  // namespace Launcher
