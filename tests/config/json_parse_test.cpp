/*
 * Checks the limit on JSON nesting: the raw text is scanned for its depth, and a document beyond
 * the limit becomes an ordinary parse error for parseJson and for a mapper's load.
 */
#include "config/json_parse.h"

#include <gtest/gtest.h>

#include <string>

#include "config/json_mapper.h"

namespace Launcher {
namespace {

// nested(3) is "[[[]]]", valid JSON with exactly three open levels.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Braces and brackets count alike: [{"x":[{}]}] opens four levels and exceeds 3.
TEST(JsonParse, NestingIsCountedOutsideStringsOnly) {
    struct Case {
        std::string text;
        std::size_t max;
        bool within;
    } cases[] = {
        {nested(3), 3, true},
        {nested(4), 3, false},
        {R"({"a":"[[[[[[","b":{"c":[1]}})", 3, true},
        {R"({"a":"\"[[[[","b":1})", 1, true},  // an escaped quote does not end the string
        {R"([{"x":[{}]}])", 3, false},
        {"]]]][", 1, true},  // stray closers do not go below zero
    };
    for (const Case& c : cases)
        EXPECT_EQ(jsonDepthWithin(c.text.data(), c.text.size(), c.max), c.within) << c.text;
}

TEST(JsonParse, DeeplyNestedDocumentsAreParseErrorsNotStackOverflows) {
    rapidjson::Document doc;
    // The limit is inclusive.
    EXPECT_TRUE(parseJson(doc, nested(kMaxJsonDepth).c_str()));
    const std::string hostile = nested(100000);
    EXPECT_FALSE(parseJson(doc, hostile.c_str()));
    EXPECT_TRUE(doc.HasParseError());

    struct Mapper : CJsonMapper {
        std::string value = "old";
        Mapper() { bind(&value, "config", "clientId"); }
    } mapper;
    // The mapper reports the failure and keeps its member.
    EXPECT_EQ(mapper.loadString(hostile.c_str()), FAIL_TO_PARSE_JSON);
    EXPECT_EQ(mapper.value, "old");
}

}  // namespace
}  // namespace Launcher
