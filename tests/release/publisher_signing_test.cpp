// The publisher's signing options on its command line: the help names them, a key that others
// may read is refused unless told otherwise, and a signature may live hours or until a time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "net/release_signature.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wine.h"
#include "tools/build_paths.h"
#include "tools/release_publisher.h"
#include "tools/release_signing_cli.h"

namespace releasetest {
namespace {

namespace fs = std::filesystem;

// `status` stays -1 when the program did not exit normally, so it cannot be taken for one of the
// publisher's codes 0, 1 or 2.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Tests drive the real program: portal() builds a valid signed command and hands it to run(), and
// configSignature() then reads the signature left in the tree. Every test starts with its own key
// pair and an empty tree.
class PublisherSigning : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no test goes on without a key.
    void SetUp() override { ASSERT_EQ(run({"keygen", "--out", keys().string()}).status, 0); }

    fs::path keys() const { return dir.path() / "keys"; }
    fs::path key() const { return keys() / tools::kPrivateKeyFileName; }
    fs::path tree() const { return dir.path() / "tree"; }

    // The publisher with `args`, its output and error text captured. Unquoted, as the
    // system's shell takes it on every platform: no argument here has a blank.
    Outcome run(const std::vector<std::string>& args) {
        std::string command = RELEASE_PUBLISHER_BUILD_PATH;
        for (const std::string& a : args)
            command += " " + a;
        // Both files are overwritten by the next run, which is why their text is copied into the
        // Outcome before returning.
        const fs::path out = dir.path() / "out.txt";
        const fs::path err = dir.path() / "err.txt";
        command += " > " + out.string() + " 2> " + err.string();
        Outcome o;
        const int raw = std::system(command.c_str());
        // POSIX returns a wait status; the Windows runtime the exit code itself.
#if defined(WEXITSTATUS)
        o.status = raw >= 0 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#else
        o.status = raw;
#endif
        o.out = testsupport::readFile(out);
        o.err = testsupport::readFile(err);
        return o;
    }
    // The portal command, signed, with `more` options.
    Outcome portal(const std::vector<std::string>& more) {
        // These options are complete on their own, so the status a test sees depends on the key
        // file and on what `more` adds.
        std::vector<std::string> args = {"portal",
                                         "--release",
                                         tree().string(),
                                         "--portal",
                                         "http://127.0.0.1:1/portal",
                                         "--cdn",
                                         "http://127.0.0.1:1/cdn",
                                         "--signing-key",
                                         key().string()};
        args.insert(args.end(), more.begin(), more.end());
        return run(args);
    }
    // The signature of the published URL configuration.
    Launcher::DocumentSignature configSignature() {
        Launcher::DocumentSignature s;
        EXPECT_TRUE(Launcher::parseSignatureFile(
            testsupport::readFile(tools::publishedUrlConfigPath(tree()).string() + ".sig"), s));
        return s;
    }

    testsupport::TempDir dir;
};

TEST_F(PublisherSigning, HelpNamesTheKeyCommandsAndOptions) {
    const Outcome help = run({"--help"});
    ASSERT_EQ(help.status, 0);
    for (const char* word :
         {"keygen", "resign", "--out", "--signing-key", "--signature-days", "--signature-hours",
          "--signature-expires", "--allow-readable-key", "signature_sequences.json"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

TEST_F(PublisherSigning, AKeyOthersMayReadIsRefusedUnlessAllowed) {
    if (testsupport::underWine())
        GTEST_SKIP() << "Wine maps access lists to mode bits";
    // Adds to the existing mode bits, so the owner's own access stays as it was.
    fs::permissions(key(), fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    const Outcome refused = portal({});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("can be read by other users: make it readable by its owner only"),
              std::string::npos)
        << refused.err;
    // The key is refused before the configuration is written.
    EXPECT_FALSE(fs::exists(tools::publishedUrlConfigPath(tree())));

    const Outcome allowed = portal({"--allow-readable-key"});
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    EXPECT_NE(allowed.err.find("warning: the signing key " + key().string() +
                               " can be read by other users; signing anyway"),
              std::string::npos)
        << allowed.err;

    // Without perm_options this replaces the whole mode, leaving read and write for the owner
    // (0600). The same command must then succeed and print no warning at all.
    fs::permissions(key(), fs::perms::owner_read | fs::perms::owner_write);
    const Outcome quiet = portal({});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
}

TEST_F(PublisherSigning, ShortLivedSignaturesForHoursOrUntilATime) {
    Outcome o = portal({"--signature-hours", "2"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("valid 2 hours"), std::string::npos) << o.out;
    Launcher::DocumentSignature s = configSignature();
    // Signature times count in seconds, so two hours are 7200.
    EXPECT_EQ(s.expiresAt - s.signedAt, 2 * 60 * 60);
    // Saved before `s` is overwritten by the next signature. Another publish into the same tree
    // must continue the sequence by exactly one.
    const std::int64_t first = s.sequence;

    o = portal({"--signature-expires", "2030-01-01T00:00:00Z"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("valid until 2030-01-01T00:00:00Z"), std::string::npos) << o.out;
    s = configSignature();
    // The Unix time of the text given above, midnight UTC on 1 January 2030.
    EXPECT_EQ(s.expiresAt, 1'893'456'000);
    EXPECT_EQ(s.sequence, first + 1);

    // Zero durations, a day that does not exist, free text and two lifetimes at once all count as
    // misuse, hence 2 and not 1. The first entry spells out its type so that the list's element
    // type can be deduced; each entry needs at least two strings because the failure message
    // prints both.
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"--signature-days", "0"},
          {"--signature-hours", "0"},
          {"--signature-expires", "2030-02-30T00:00:00Z"},
          {"--signature-expires", "tomorrow"},
          {"--signature-days", "3", "--signature-hours", "3"}})
        EXPECT_EQ(portal(wrong).status, 2) << wrong[0] << " " << wrong[1];
    // An expiry already past is a failure of the signing, and nothing is published.
    EXPECT_EQ(portal({"--signature-expires", "1700000000"}).status, 1);
}

// The refused texts sit close to accepted ones: 29 February passes in the leap year 2024 but not
// in 2023, and a missing Z or a blank in place of the T is enough to fail.
TEST(PublisherExpiryTime, UnixSecondsOrUtcText) {
    struct Case {
        const char* text;
        std::int64_t expected;  // 0: refused
    } cases[] = {
        {"1893456000", 1'893'456'000},
        {"2030-01-01T00:00:00Z", 1'893'456'000},
        {"2024-02-29T12:00:00Z", 1'709'208'000},
        {"2023-02-29T12:00:00Z", 0},
        {"2030-01-01T00:00:00", 0},
        {"2030-01-01 00:00:00Z", 0},
        {"2030-13-01T00:00:00Z", 0},
        {"-5", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        std::int64_t got = 0;
        // An expected value of 0 turns into "must return false"; `got` is looked at only after
        // success.
        EXPECT_EQ(tools::parseExpiryTime(c.text, got), c.expected != 0) << c.text;
        if (c.expected != 0) {
            EXPECT_EQ(got, c.expected) << c.text;
            // Turns the parsed time back into text and compares the date. A text of 20 characters
            // is the UTC form and supplies its own first ten, such as "2024-02-29"; the row in
            // plain seconds has 10 digits and is held against the fixed date.
            EXPECT_EQ(tools::utcText(got).substr(0, 10), std::string(c.text).size() == 20
                                                             ? std::string(c.text).substr(0, 10)
                                                             : "2030-01-01");
        }
    }
}

}  // namespace
}  // namespace releasetest
