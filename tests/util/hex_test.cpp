/*
 * Checks the hex text of bytes, including leading zeros (0x0F gives "0f") and a null pointer with
 * length zero.
 */
#include "util/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HexLower, TwoLowerCaseDigitsPerByteHighNibbleFirst) {
    const unsigned char bytes[] = {0x00, 0x0F, 0xF0, 0xFF, 0x5A, 0xA5, 0x19, 0x80};
    EXPECT_EQ(_Util::hexLower(bytes, sizeof bytes), "000ff0ff5aa51980");
    EXPECT_EQ(_Util::hexLower(bytes, 1), "00");
    EXPECT_EQ(_Util::hexLower(nullptr, 0), "");
}

}  // namespace
