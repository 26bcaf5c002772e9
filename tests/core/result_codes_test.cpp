/*
 * Checks how numeric result codes become names: at both ends of the table, outside it, and for the
 * form and uniqueness of each name within it.
 */
#include "core/result_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace Launcher {
namespace {

TEST(ResultCodeName, TableEndsAndMisspellingsStayAsWritten) {
    EXPECT_STREQ(ResultCodeName(SUCCESS), "SUCCESS");
    EXPECT_STREQ(ResultCodeName(1), "USERCANCELED");
    EXPECT_STREQ(ResultCodeName(NOT_ENOUGH_DISK_FREE_SPACE), "NOT_ENOUGH_DISK_FREE_SPACE");
    // Code 61 is the last entry, so the 62 tried below is the first unknown one.
    EXPECT_EQ(FAIL_TO_DELTE_INVALID_PATH, 61);
    EXPECT_STREQ(ResultCodeName(61), "FAIL_TO_DELTE_INVALID_PATH");
}

TEST(ResultCodeName, OutsideTheTableIsUnknownValue) {
    for (int code : {62, -1, 1000, INT32_MIN, INT32_MAX}) {
        EXPECT_STREQ(ResultCodeName(code), "UnknownValue") << code;
    }
}

TEST(ResultCodeName, NamesAreDistinctUpperCaseTexts) {
    std::set<std::string> seen;
    for (int code = 0; code < kResultCodeCount; ++code) {
        std::string name = ResultCodeName(code);
        ASSERT_FALSE(name.empty());
        EXPECT_NE(name, "UnknownValue");
        for (char c : name)
            EXPECT_TRUE((c >= 'A' && c <= 'Z') || c == '_') << name;
        // insert() reports false for a name already seen, so two codes sharing a name fail.
        EXPECT_TRUE(seen.insert(name).second) << name;
    }
    static_assert(sizeof(RESULT_CODE) == 4);
}

}  // namespace
}  // namespace Launcher
