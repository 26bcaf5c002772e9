/*
 * Runs tables of cases through the two conversions between UTF-8 and wide strings and checks both
 * things they give back: the text and the optional success flag. Valid text must survive in both
 * directions, while one malformed sequence makes the whole result empty and clears the flag,
 * however much good text stands before it. The compiler encodes the wide literals, so the same
 * tables hold for 16-bit and 32-bit wchar_t.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PlatformTextTest, Utf8AndWideRoundTrip) {
    struct Case {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"", L""},
        {"plain ascii", L"plain ascii"},
        {"\xC3\xA9t\xC3\xA9", L"\u00E9t\u00E9"},          // two-byte sequences
        {"\xE2\x82\xAC \xED\x9F\xBF", L"\u20AC \uD7FF"},  // three bytes, last below surrogates
        {"\xEE\x80\x80\xEF\xBF\xBF", L"\uE000\uFFFF"},    // three bytes above the surrogates
        {"\xF0\x9F\x98\x80", L"\U0001F600"},              // four bytes
        {"\xF4\x8F\xBF\xBF", L"\U0010FFFF"},              // the last code point
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const Case& c : cases) {
        // Set to the opposite of the expected value before each call, so a conversion that does
        // not write the flag fails the test.
        bool ok = false;
        EXPECT_EQ(platform::wideFromUtf8(c.utf8, &ok), c.wide) << c.utf8;
        EXPECT_TRUE(ok) << c.utf8;
        ok = false;
        EXPECT_EQ(platform::utf8FromWide(c.wide, &ok), c.utf8) << c.utf8;
        EXPECT_TRUE(ok) << c.utf8;
    }
}

TEST(PlatformTextTest, InvalidUtf8GivesEmptyAndNotOk) {
    const std::string cases[] = {
        "\x80",                  // lone continuation byte
        "abc\xC3",               // truncated two-byte sequence at the end
        "\xE2\x82",              // truncated three-byte sequence
        "\xC3\x28",              // continuation byte missing
        "\xC0\xAF",              // overlong "/"
        "\xE0\x80\xAF",          // overlong three-byte form
        "\xF0\x82\x82\xAC",      // overlong four-byte form
        "\xED\xA0\x80",          // encoded surrogate
        "\xF4\x90\x80\x80",      // above U+10FFFF
        "\xF8\x88\x80\x80\x80",  // five-byte form
        "ok\xFF",
    };
    for (const std::string& c : cases) {
        bool ok = true;
        EXPECT_EQ(platform::wideFromUtf8(c, &ok), L"") << testing::PrintToString(c);
        EXPECT_FALSE(ok) << testing::PrintToString(c);
    }
}

TEST(PlatformTextTest, InvalidWideGivesEmptyAndNotOk) {
    // The first and the last surrogate value, each without a partner: one alone, one between
    // ordinary letters.
    std::wstring cases[] = {
        std::wstring(1, static_cast<wchar_t>(0xD800)),
        std::wstring(L"a") + static_cast<wchar_t>(0xDFFF) + L"b",
    };
    for (const std::wstring& c : cases) {
        bool ok = true;
        EXPECT_EQ(platform::utf8FromWide(c, &ok), "");
        EXPECT_FALSE(ok);
    }
    // A wide character can hold a value above U+10FFFF only where it has 32 bits.
    if constexpr (sizeof(wchar_t) == 4) {
        for (auto v : {0x110000u, 0xFFFFFFFFu}) {
            bool ok = true;
            EXPECT_EQ(platform::utf8FromWide(std::wstring(1, static_cast<wchar_t>(v)), &ok), "");
            EXPECT_FALSE(ok);
        }
    }
}

TEST(PlatformTextTest, OkFlagIsOptional) {
    EXPECT_EQ(platform::wideFromUtf8("\x80"), L"");
    EXPECT_EQ(platform::utf8FromWide(L"x"), "x");
}

}  // namespace
