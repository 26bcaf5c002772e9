/*
 * Runs one table through the Base64 codec in both directions, from empty input through both
 * padding lengths to bytes that include zero, and checks that malformed text decodes to an empty
 * string.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace Launcher {
namespace {

TEST(Base64, EncodesAndDecodesWithPadding) {
    struct Case {
        std::string bytes, text;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {std::string("\xff\x00", 2), "/wA="}};
    for (const Case& c : cases) {
        EXPECT_EQ(base64Encode(c.bytes), c.text);
        EXPECT_EQ(base64Decode(c.text), c.bytes) << c.text;
    }
    EXPECT_EQ(base64Decode("Zm9"), "") << "not a multiple of 4";
    EXPECT_EQ(base64Decode("!!!!"), "");
}

}  // namespace
}  // namespace Launcher
