/*
 * Feeds parseContentRange a table of header values, a null pointer among them, and checks whether
 * a range comes back and which bounds it holds.
 */
#include "net/content_range.h"

#include <gtest/gtest.h>

namespace Launcher {
namespace {

TEST(ContentRange, ParsesOneRangeAndRefusesTheRest) {
    // Both bounds are inclusive, so last has to stay below a stated size: 0-99/100 would be the
    // whole file, and 0-100/100 is refused. A last of 2^64 does not fit the field and is refused
    // instead of wrapping to 0.
    const struct Case {
        const char* value;
        bool valid;
        std::uint64_t first, last;
    } cases[] = {
        {"bytes 1200-2699/5000", true, 1200, 2699},
        {"bytes 0-0/*", true, 0, 0},
        {"Bytes  7-9/10", true, 7, 9},
        {"bytes 0-18446744073709551614/18446744073709551615", true, 0, 18446744073709551614u},
        {"bytes */5000", false, 0, 0},  // the unsatisfied range of a 416
        {"bytes 10-9/100", false, 0, 0},
        {"bytes 0-100/100", false, 0, 0},  // beyond the stated size
        {"bytes 0-18446744073709551616/*", false, 0, 0},
        {"bytes 1-2/3 ", false, 0, 0},
        {"bytes 1-2", false, 0, 0},
        {"bytes1-2/3", false, 0, 0},
        {"items 1-2/3", false, 0, 0},
        {"bytes -2/3", false, 0, 0},
        {"", false, 0, 0},
        {nullptr, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(null)");
        std::optional<ContentRange> range = parseContentRange(c.value);
        ASSERT_EQ(range.has_value(), c.valid);
        if (range) {
            EXPECT_EQ(range->first, c.first);
            EXPECT_EQ(range->last, c.last);
        }
    }
}

}  // namespace
}  // namespace Launcher
