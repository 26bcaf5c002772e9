/*
 * Checks a simple file form, a two-byte header followed by the text XORed with one fixed byte, and
 * the reader that accepts both this form and plain files.
 */
#include "config/scrambled.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

// The first header byte is the XOR byte itself, the second the format version.
std::string header() {
    return std::string{static_cast<char>(Launcher::kScrambleByte),
                       static_cast<char>(Launcher::kScrambleFormatVersion)};
}

// Seven characters plus the header make nine bytes.
TEST(Scrambled, FormIsHeaderThenXoredBytes) {
    std::string s = Launcher::scrambleText("{\"a\":1}");
    ASSERT_EQ(s.size(), 9u);
    EXPECT_EQ(s.substr(0, 2), header());
    // The cast matters where char is signed: a byte above 127 would compare as negative with the
    // int on the right.
    EXPECT_EQ(static_cast<unsigned char>(s[2]), '{' ^ Launcher::kScrambleByte);
    EXPECT_EQ(Launcher::unscrambleText(s), "{\"a\":1}");
}

// Covers zero bytes, line ends and the scramble byte itself, which is stored as zero, so neither
// writing nor reading may treat the data as text.
TEST(Scrambled, RoundTripKeepsEveryByteValue) {
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    TempDir dir;
    writeFile(dir.path() / "all.bin", Launcher::scrambleText(all));
    EXPECT_EQ(Launcher::readMaybeScrambled(dir.file("all.bin").c_str()), all);
}

// Both header bytes must match before anything is decoded. A lone first byte or another version is
// returned as it stands, while a bare header decodes to an empty text.
TEST(Scrambled, FilesWithoutTheHeaderReadUnchanged) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"plain json", "{\"scheme_version\":\"v1.4\"}", "{\"scheme_version\":\"v1.4\"}"},
        {"one byte that is the scramble byte", header().substr(0, 1), header().substr(0, 1)},
        {"header only", header(), ""},
        {"scramble byte with another version", header().substr(0, 1) + "\x02xy",
         header().substr(0, 1) + "\x02xy"},
        {"empty file", "", ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir.path() / "f", c.bytes);
        EXPECT_EQ(Launcher::readMaybeScrambled(dir.file("f").c_str()), c.expected);
    }
}

// The result is the same as for an empty file.
TEST(Scrambled, MissingFileOrNullPathReadsEmpty) {
    TempDir dir;
    EXPECT_EQ(Launcher::readMaybeScrambled(dir.file("missing.json").c_str()), "");
    EXPECT_EQ(Launcher::readMaybeScrambled(nullptr), "");
}

}  // namespace
