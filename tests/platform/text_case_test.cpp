#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/text.h"

namespace {

TEST(TextCase, AsciiFormsFoldOnlyAsciiLetters) {
    struct Case {
        std::string a, b;
        bool equal, aStartsWithB;
    } cases[] = {
        {"", "", true, true},
        {"SHA256:ab", "sha256:", false, true},
        {"Launcher", "lAUNCHER", true, true},
        {"x86", "X86", true, true},
        {"x8", "x86", false, false},     // shorter text never starts with b
        {"@[`{", "`{@[", false, false},  // neighbours of 'A'-'Z' / 'a'-'z'
        {"@", "`", false, false},        // '@' + 32 is '`': no folding
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false, false},  // UTF-8 bytes match exactly
        {std::string("rtp\0x", 5), "rtp", false, true},            // embedded NUL is a character
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::asciiEqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(platform::asciiEqualsIgnoreCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
        EXPECT_EQ(platform::asciiStartsWithIgnoreCase(c.a, c.b), c.aStartsWithB)
            << c.a << " / " << c.b;
    }
    EXPECT_EQ(platform::asciiLower("MiXeD 09 @[`{ \xC3\x89"), "mixed 09 @[`{ \xC3\x89");
    EXPECT_EQ(platform::asciiLower('Z'), 'z');
    EXPECT_EQ(platform::asciiLower('\xC9'), '\xC9');
}

TEST(TextCase, WideFormsCompareWholeAndPartialText) {
    struct Case {
        std::wstring text, other;
        bool equal, startsWith, endsWith;
    } cases[] = {
        {L"", L"", true, true, true},
        {L"C:/Program Files (X86)", L"c:/program files (x86)", true, true, true},
        {L"C:/Program Files (x86)", L"(X86)", false, false, true},
        {L"C:/Program Files/Game", L"c:/PROGRAM files", false, true, false},
        {L"C:/A", L"C:/A/", false, false, false},  // the text is shorter than the other
        {L"abc", L"", false, true, true},
        {std::wstring(L"ab\0c", 4), L"AB", false, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::equalsIgnoreCase(c.text, c.other), c.equal);
        EXPECT_EQ(platform::startsWithIgnoreCase(c.text, c.other), c.startsWith);
        EXPECT_EQ(platform::endsWithIgnoreCase(c.text, c.other), c.endsWith);
    }
}

// Wide text folds letters beyond ASCII (on POSIX the way the character set of the locale does,
// on Windows by the system's ordinal folding, whatever the C locale); narrow text does not,
// whatever the locale.
TEST(TextCase, OnlyWideFormsFoldNonAsciiLetters) {
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
#ifdef _WIN32
    std::setlocale(LC_CTYPE, "C");
#else
    if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
        GTEST_SKIP() << "no C.UTF-8 locale here";
#endif
    EXPECT_TRUE(platform::equalsIgnoreCase(L"\u00C9T\u00C9", L"\u00E9t\u00E9"));
    EXPECT_TRUE(platform::startsWithIgnoreCase(L"\u00C9t\u00E9/x", L"\u00E9T\u00C9"));
    EXPECT_TRUE(platform::endsWithIgnoreCase(L"x/\u00C9t\u00E9", L"\u00E9T\u00C9"));
    EXPECT_FALSE(platform::asciiEqualsIgnoreCase("\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(platform::asciiLower('\xC9'), '\xC9');
    std::setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
