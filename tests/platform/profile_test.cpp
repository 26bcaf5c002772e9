/*
 * Writes small INI files in a temporary folder and reads single values back, pinning down how
 * sections, keys, quotes and encodings are treated. Each table row overwrites the same file, so a
 * lookup must see the new content and not an earlier one. The remaining tests cover the length
 * limit and files that cannot be found.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

using platform::readProfileString;
using testsupport::TempDir;
using testsupport::writeFile;

// The text as UTF-16LE with its byte-order mark.
std::string utf16le(const std::string& ascii) {
    // FF FE marks little-endian order, so the low byte comes first and the zero byte second. This
    // holds for ASCII input only.
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST(Profile, WindowsLookupRules) {
    struct Case {
        const char* name;
        std::string text;
        const wchar_t* expected;
    };
    // Where a section appears twice, only the first is searched: it holds just x, so the lookup
    // gives the default although the second one has the key. An empty value is still a value and
    // does not give the default.
    const Case cases[] = {
        {"plain", "[config]\nlanguage=fr\n", L"fr"},
        {"names ignore case, blanks trimmed", "[ CoNfIg ]\r\n  LANGUAGE  =  fr  \r\n", L"fr"},
        {"double quotes dropped", "[config]\nlanguage=\" fr \"\n", L" fr "},
        {"single quotes dropped", "[config]\nlanguage='fr'\n", L"fr"},
        {"unbalanced quote kept", "[config]\nlanguage=\"fr\n", L"\"fr"},
        {"first key wins", "[config]\nlanguage=fr\nlanguage=de\n", L"fr"},
        {"first section wins", "[config]\nx=1\n[config]\nlanguage=de\n", L"<default>"},
        {"other section", "[other]\nlanguage=fr\n", L"<default>"},
        {"before any section", "language=fr\n[config]\n", L"<default>"},
        {"comment line", "[config]\n;language=fr\n", L"<default>"},
        {"inline text stays", "[config]\nlanguage=fr ; note\n", L"fr ; note"},
        {"equals in value", "[config]\nlanguage=a=b\n", L"a=b"},
        {"empty value", "[config]\nlanguage=\n", L""},
        {"no line end", "[config]\nlanguage=fr", L"fr"},
        {"utf-8 with bom", "\xEF\xBB\xBF[config]\nlanguage=\xC3\xA9t\xC3\xA9\n", L"\u00e9t\u00e9"},
        {"utf-16le with bom", utf16le("[config]\r\nlanguage=fr\r\n"), L"fr"},
        {"latin-1 bytes", "[config]\nlanguage=\xE9t\xE9\n", L"\u00e9t\u00e9"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir.path() / "p.ini", c.text);
        EXPECT_EQ(readProfileString(dir.file("p.ini"), L"config", L"language", L"<default>"),
                  c.expected);
    }
}

TEST(Profile, LongValuesAreCutToTheCap) {
    TempDir dir;
    writeFile(dir.path() / "p.ini", "[config]\ntag=" + std::string(300, 'v') + "\n");
    // The 300 characters exceed the limit; the value is shortened to exactly that many, not
    // rejected.
    EXPECT_EQ(readProfileString(dir.file("p.ini"), L"config", L"tag"),
              std::wstring(platform::kProfileValueMaxChars, L'v'));
}

TEST(Profile, MissingFileGivesTheDefault) {
    TempDir dir;
    EXPECT_EQ(readProfileString(dir.file("none.ini"), L"config", L"tag", L"d"), L"d");
    // Without a fourth argument the default is empty, and an empty file name counts as a missing
    // file.
    EXPECT_EQ(readProfileString(L"", L"config", L"tag"), L"");
}

}  // namespace
