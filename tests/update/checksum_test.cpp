/*
 * Tests how checksum text is parsed, how files are hashed and how the two are compared. Expected
 * digests come from the testsupport helpers, run over the same bytes that a test writes to its
 * file. Parsing is tested on text alone, while the other tests put a file into a temporary
 * directory and pass its path to fileDigestHex or verifyChecksum. Log checks need the LogCapture
 * to exist before the call that logs.
 */
#include "update/checksum.h"

#include <gtest/gtest.h>

#include "tests/support/fixture_release.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace Launcher;
using testsupport::TempDir;

const std::string kBytes = "the package bytes";

std::string upper(std::string s) {
    // toupper is undefined for negative values other than EOF, so each char goes through unsigned
    // char first.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(Checksum, FormsAreToldApartByLengthAndPrefix) {
    const std::string sha256 = testsupport::sha256Hex(kBytes);
    const std::string sha1 = testsupport::sha1Hex(kBytes);
    const std::string md5 = testsupport::md5Hex(kBytes);
    struct Case {
        std::string text;
        DigestKind kind;
    };
    // Bare text is told apart by its length: 64, 40 or 32 hex digits. A prefix has to agree with
    // that length, so "sha256:" before 40 digits gives none, as do 63 digits, a leading space or
    // 32 letters outside the hex range.
    const Case cases[] = {
        {sha256, DigestKind::sha256},
        {upper(sha256), DigestKind::sha256},
        {"sha256:" + sha256, DigestKind::sha256},
        {"SHA256:" + sha256, DigestKind::sha256},
        {sha1, DigestKind::sha1},
        {"sha1:" + sha1, DigestKind::sha1},
        {md5, DigestKind::md5},
        {"md5:" + upper(md5), DigestKind::md5},
        {"sha256:" + sha1, DigestKind::none},
        {"crc32:" + md5, DigestKind::none},
        {sha256.substr(1), DigestKind::none},
        {" " + md5, DigestKind::none},
        {std::string(32, 'g'), DigestKind::none},
        {"", DigestKind::none},
    };
    for (const Case& c : cases) {
        ExpectedDigest d = parseChecksum(c.text);
        EXPECT_EQ(d.kind, c.kind) << c.text;
        if (c.kind != DigestKind::none) {
            EXPECT_EQ(d.hex.size() % 2, 0u) << c.text;
        }
    }
}

TEST(Checksum, FileDigestsMatchTheirChecksums) {
    TempDir dir;
    testsupport::writeFile(dir.path() / "f", kBytes);
    const std::wstring file = dir.file("f");
    EXPECT_EQ(fileDigestHex(file, DigestKind::sha256), testsupport::sha256Hex(kBytes));
    EXPECT_EQ(fileDigestHex(file, DigestKind::sha1), testsupport::sha1Hex(kBytes));
    EXPECT_EQ(fileDigestHex(file, DigestKind::md5), testsupport::md5Hex(kBytes));
    // Upper case in the digits or the prefix makes no difference, and an empty checksum passes
    // too.
    for (const std::string& checksum :
         {upper(testsupport::sha256Hex(kBytes)), "sha1:" + testsupport::sha1Hex(kBytes),
          "MD5:" + testsupport::md5Hex(kBytes), std::string()})
        EXPECT_EQ(verifyChecksum(file, checksum), SUCCESS) << checksum;
}

TEST(Checksum, MismatchIsInvalidAndLogsBothDigests) {
    TempDir dir;
    testsupport::writeFile(dir.path() / "f", kBytes);
    const std::string expected = testsupport::md5Hex("other bytes");
    testsupport::LogCapture log;
    EXPECT_EQ(verifyChecksum(dir.file("f"), expected), INVALID_FILE);
    EXPECT_TRUE(log.contains("checksum mismatch " + (dir.path() / "f").string() + " : expected " +
                             expected + ", got " + testsupport::md5Hex(kBytes)));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "f")) << "the caller deletes it";
    // A file that does not exist gives the same result as a wrong digest.
    EXPECT_EQ(verifyChecksum(dir.file("missing"), expected), INVALID_FILE);
}

TEST(Checksum, UnknownFormIsLoggedAndIgnored) {
    TempDir dir;
    testsupport::writeFile(dir.path() / "f", kBytes);
    testsupport::LogCapture log;
    EXPECT_EQ(verifyChecksum(dir.file("f"), "crc32:1234abcd"), SUCCESS);
    EXPECT_TRUE(
        log.contains("unknown checksum form crc32:1234abcd : " + (dir.path() / "f").string()));
}

TEST(Checksum, LargeFilesAreReadInChunks) {
    TempDir dir;
    // 64 hex digits and 300000 equal bytes make 300064 in all; a chunk dropped or read twice would
    // change the digest.
    const std::string big = testsupport::sha256Hex("seed") + std::string(300000, 'z');
    testsupport::writeFile(dir.path() / "big", big);
    EXPECT_EQ(fileDigestHex(dir.file("big"), DigestKind::sha256), testsupport::sha256Hex(big));
}

}  // namespace
