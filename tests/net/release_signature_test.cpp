#include <string>

#include "net/release_signature.h"
#include "tests/net/signing_fixture.h"
#include "tests/support/owner_only.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wine.h"
#include "tools/release_publisher.h"

namespace Launcher {
namespace {

using signingtest::keysOf;
using signingtest::TestKey;
using testsupport::readFile;
using testsupport::TempDir;

constexpr std::int64_t kSigned = 1'700'000'000;
constexpr std::int64_t kDay = 24 * 60 * 60;
const std::string kPath = "/prod/global/updates/slate/app/game/app_game.json";
const std::string kManifest = R"({"update":{"name":"app_game","version":"1.2"}})";

class ReleaseVerifierTest : public ::testing::Test {
protected:
    TestKey first, second, stranger;
    TempDir state;
    std::int64_t now = kSigned + kDay;

    ReleaseVerifier verifierFor(const std::vector<const TestKey*>& keys) {
        return ReleaseVerifier(keysOf(keys), state.file("ledger.json"), [this] { return now; });
    }
};

TEST_F(ReleaseVerifierTest, VerdictsOnOneDocument) {
    ReleaseVerifier verifier = verifierFor({&first});
    const std::string good = first.sign(kManifest, kPath, kSigned);
    const std::string older = first.signWithoutSequence(kManifest, kPath, kSigned);
    // Another Base64 letter, so the text still decodes (keys are made at random).
    const auto flip = [](std::string text, const std::string& field) {
        char& letter = text[text.find("\"" + field + "\": \"") + field.size() + 5];
        letter = letter == 'A' ? 'B' : 'A';
        return text;
    };
    // The sequence is covered: a mirror cannot raise it.
    std::string raised = good;
    raised.replace(raised.find("\"sequence\": 1"), 13, "\"sequence\": 9");
    struct Case {
        const char* name;
        std::string urlPath;
        std::string document;
        std::string signature;
        SignatureVerdict verdict;
    } cases[] = {
        {"good, query ignored", kPath + "?_=123", kManifest, good, SignatureVerdict::valid},
        {"tampered document", kPath, R"({"update":{"name":"app_game","version":"6.6"}})", good,
         SignatureVerdict::invalid},
        {"document with a trailing line break", kPath, kManifest + "\n", good,
         SignatureVerdict::invalid},
        {"signature bytes changed", kPath, kManifest, flip(good, "sequenced_signature"),
         SignatureVerdict::invalid},
        {"sequence raised", kPath, kManifest, raised, SignatureVerdict::invalid},
        {"older form", kPath, kManifest, older, SignatureVerdict::valid},
        {"older form, bytes changed", kPath, kManifest, flip(older, "signature"),
         SignatureVerdict::invalid},
        {"older form of another document", kPath, kManifest + " ", older,
         SignatureVerdict::invalid},
        {"signed within the margin ahead", kPath, kManifest,
         first.sign(kManifest, kPath, now + kMaxSignedAheadSeconds), SignatureVerdict::valid},
        {"signed two hours ahead", kPath, kManifest, first.sign(kManifest, kPath, now + 7200),
         SignatureVerdict::signedAhead},
        {"signature of the same bytes at another path",
         "/prod/global/updates/slate/launcher/win/x86/CORVCOM/launcher.json", kManifest, good,
         SignatureVerdict::otherDocument},
        {"missing", kPath, kManifest, "", SignatureVerdict::missing},
        {"not JSON", kPath, kManifest, "<html>404</html>", SignatureVerdict::malformed},
        {"short signature", kPath, kManifest,
         R"({"key_id":"0011223344556677","signed_at":1,"expires_at":2,"path":"/a","signature":"AAAA"})",
         SignatureVerdict::malformed},
        {"key not in the list", kPath, kManifest, stranger.sign(kManifest, kPath, kSigned),
         SignatureVerdict::unknownKey},
        {"expired", kPath, kManifest, first.sign(kManifest, kPath, kSigned - 31 * kDay),
         SignatureVerdict::expired},
    };
    for (const Case& c : cases)
        EXPECT_EQ(verdictName(verifier.check(c.urlPath, c.document, c.signature)),
                  std::string(verdictName(c.verdict)))
            << c.name;
}

TEST_F(ReleaseVerifierTest, SignatureOfAnotherDocumentMovedBesideThisOne) {
    // A mirror serves the launcher's signed manifest and its signature as the game's.
    ReleaseVerifier verifier = verifierFor({&first});
    const std::string launcherPath = "/prod/global/updates/slate/launcher/launcher.json";
    const std::string launcherManifest = R"({"update":{"name":"launcher","version":"9"}})";
    EXPECT_EQ(verifier.check(kPath, launcherManifest, first.sign(launcherManifest, launcherPath)),
              SignatureVerdict::otherDocument);
    EXPECT_EQ(verifier.check(kPath, kManifest, first.sign(launcherManifest, launcherPath)),
              SignatureVerdict::invalid);
}

TEST_F(ReleaseVerifierTest, LowerSequenceThanOneAcceptedIsReplayed) {
    ReleaseVerifier verifier = verifierFor({&first});
    // Both signed in the same second: only the sequence tells them apart.
    const std::string old = first.sign(kManifest, kPath, kSigned, 30, 4);
    const std::string current = first.sign(kManifest, kPath, kSigned, 30, 5);
    DocumentSignature accepted;
    ASSERT_EQ(verifier.check(kPath, kManifest, current, &accepted), SignatureVerdict::valid);
    EXPECT_EQ(accepted.sequence, 5);
    // Before it is remembered, the older one still passes: only accepted documents count.
    EXPECT_EQ(verifier.check(kPath, kManifest, old), SignatureVerdict::valid);
    ASSERT_TRUE(verifier.remember(accepted));

    EXPECT_EQ(verifier.check(kPath, kManifest, old), SignatureVerdict::replayed);
    EXPECT_EQ(verifier.check(kPath, kManifest, current), SignatureVerdict::valid)
        << "the same signature again";
    EXPECT_EQ(verifier.check(kPath, kManifest, first.sign(kManifest, kPath, kSigned - kDay, 30, 6)),
              SignatureVerdict::valid)
        << "a higher sequence signed earlier: the publisher's clock does not decide";
    EXPECT_EQ(verifier.check("/other.json", "{}", first.sign("{}", "/other.json", kSigned, 30, 1)),
              SignatureVerdict::valid)
        << "the ledger is per path";
    // The ledger outlives the verifier: a later run refuses the replay too.
    ReleaseVerifier later = verifierFor({&first});
    EXPECT_EQ(later.check(kPath, kManifest, old), SignatureVerdict::replayed);
    // A lower sequence never lowers what was remembered.
    DocumentSignature lower;
    lower.path = kPath;
    lower.sequence = 1;
    ASSERT_TRUE(later.remember(lower));
    EXPECT_EQ(later.check(kPath, kManifest, old), SignatureVerdict::replayed);
}

TEST_F(ReleaseVerifierTest, OlderFormIsJudgedByTimeUntilItsPathCameWithASequence) {
    // The ledger of the previous release: a bare signing time per path.
    testsupport::writeFile(state.path() / "ledger.json",
                           "{\"" + kPath + "\":" + std::to_string(kSigned) + "}");
    ReleaseVerifier verifier = verifierFor({&first});
    EXPECT_EQ(
        verifier.check(kPath, kManifest, first.signWithoutSequence(kManifest, kPath, kSigned)),
        SignatureVerdict::valid);
    EXPECT_EQ(
        verifier.check(kPath, kManifest, first.signWithoutSequence(kManifest, kPath, kSigned - 1)),
        SignatureVerdict::replayed);
    // The first file with a sequence is taken, whatever the time before it.
    DocumentSignature accepted;
    ASSERT_EQ(
        verifier.check(kPath, kManifest, first.sign(kManifest, kPath, kSigned - kDay), &accepted),
        SignatureVerdict::valid);
    ASSERT_TRUE(verifier.remember(accepted));
    // From then on the path takes sequences only: the older form could be any old document.
    EXPECT_EQ(verifier.check(kPath, kManifest,
                             first.signWithoutSequence(kManifest, kPath, kSigned + kDay / 2)),
              SignatureVerdict::replayed);
    EXPECT_EQ(verifier.check(kPath, kManifest, first.sign(kManifest, kPath, kSigned, 30, 2)),
              SignatureVerdict::valid);
}

TEST_F(ReleaseVerifierTest, RotationAcceptsEitherKnownKey) {
    ReleaseVerifier both = verifierFor({&first, &second});
    EXPECT_EQ(both.check(kPath, kManifest, first.sign(kManifest, kPath)), SignatureVerdict::valid);
    EXPECT_EQ(both.check(kPath, kManifest, second.sign(kManifest, kPath)), SignatureVerdict::valid);
    EXPECT_EQ(verifierFor({&first}).check(kPath, kManifest, second.sign(kManifest, kPath)),
              SignatureVerdict::unknownKey);
}

TEST(ReleasePublicKeys, ListsAndRefusals) {
    TestKey a, b;
    std::vector<ReleasePublicKey> keys;
    std::string error;
    ASSERT_TRUE(
        parseReleasePublicKeys(" " + a.publicKey + ",\n" + b.publicKey + "; ", keys, error));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].id, a.key.keyId);
    EXPECT_EQ(keys[1].id, b.key.keyId);
    EXPECT_EQ(keys[0].id.size(), 16u);
    EXPECT_TRUE(parseReleasePublicKeys("", keys, error));
    EXPECT_TRUE(keys.empty());
    for (const std::string& bad :
         {std::string("not-base64!"), a.publicKey.substr(4), a.publicKey + " AAAA"}) {
        EXPECT_FALSE(parseReleasePublicKeys(bad, keys, error)) << bad;
        EXPECT_TRUE(keys.empty());
    }
}

TEST(ReleaseSignaturePaths, SignatureSitsBesideTheDocumentWithTheSameQuery) {
    EXPECT_EQ(signatureRelativePath("/a/b.json?_=12&x=1"), "/a/b.json.sig?_=12&x=1");
    EXPECT_EQ(signatureRelativePath("/v1.4/tbx/launcher"), "/v1.4/tbx/launcher.sig");
    EXPECT_EQ(documentUrlPath("/a/b.json?_=12"), "/a/b.json");
}

TEST(ReleaseKeygen, PrivateKeyIsOwnerOnlyAndNeverOverwritten) {
    TempDir dir;
    std::string publicKey, error;
    ASSERT_TRUE(tools::generateSigningKey(dir.path(), publicKey, error)) << error;
    EXPECT_EQ(readFile(dir.path() / tools::kPublicKeyFileName), publicKey + "\n");
    EXPECT_EQ(publicKey.size(), 44u);
    const std::string pem = readFile(dir.path() / tools::kPrivateKeyFileName);
    EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);

    std::string again;
    EXPECT_FALSE(tools::generateSigningKey(dir.path(), again, error));
    EXPECT_EQ(readFile(dir.path() / tools::kPrivateKeyFileName), pem);

    if (testsupport::underWine())
        GTEST_SKIP() << "Wine keeps no access list of a file's own (it maps it to mode bits)";
    EXPECT_TRUE(testsupport::onlyTheOwnerMayOpen(dir.path() / tools::kPrivateKeyFileName));
}

}  // namespace
}  // namespace Launcher

namespace Launcher {
namespace {

TEST(ReleaseResign, RenewsEverySignatureOfTheTreeWithoutTouchingTheDocuments) {
    signingtest::TestKey key;
    testsupport::TempDir tree;
    std::string error;
    ASSERT_TRUE(tools::loadBrand({}, error)) << error;
    const std::filesystem::path config = tools::publishedUrlConfigPath(tree.path());
    const std::filesystem::path manifest = tree.path() / "cdn/prod/x/app_game.json";
    testsupport::writeFile(config, R"({"scheme_version":"v1.4"})");  // never signed yet
    testsupport::writeFile(manifest, kManifest);
    const std::int64_t before = 1'600'000'000, after = 1'700'000'000;
    ASSERT_TRUE(
        tools::signDocumentFile({&key.key, 30, before}, manifest, "/prod/x/app_game.json", error));

    std::vector<std::filesystem::path> signedFiles;
    ASSERT_TRUE(tools::resignTree({&key.key, 60, after}, tree.path(), signedFiles, error)) << error;
    EXPECT_EQ(signedFiles.size(), 2u);
    EXPECT_EQ(testsupport::readFile(manifest), kManifest);
    std::int64_t now = after + 59 * kDay;
    TempDir state;
    ReleaseVerifier verifier(keysOf({&key}), state.file("ledger.json"), [&] { return now; });
    for (const auto& [document, urlPath] :
         {std::pair{manifest, std::string("/prod/x/app_game.json")},
          std::pair{config, std::string("/v1.4/tbx/launcher")}}) {
        const std::string sig = testsupport::readFile(document.string() + ".sig");
        DocumentSignature parsed;
        ASSERT_EQ(verifier.check(urlPath, testsupport::readFile(document), sig, &parsed),
                  SignatureVerdict::valid)
            << urlPath;
        EXPECT_EQ(parsed.signedAt, after);
        EXPECT_EQ(parsed.expiresAt, after + 60 * kDay);
        // The resigned manifest continues its sequence; the configuration starts one.
        EXPECT_EQ(parsed.sequence, urlPath == "/prod/x/app_game.json" ? 2 : 1) << urlPath;
    }
    EXPECT_FALSE(
        tools::resignTree({&key.key, 30, after}, tree.path() / "empty", signedFiles, error));
}

}  // namespace
}  // namespace Launcher

namespace Launcher {
namespace {

TEST(ReleaseSequences, EverySignatureOfAPathTakesTheNextAndNoneIsUsedTwice) {
    signingtest::TestKey key;
    testsupport::TempDir tree;
    const std::filesystem::path manifest = tree.path() / "cdn/prod/x/app_game.json";
    const std::string urlPath = "/prod/x/app_game.json";
    testsupport::writeFile(manifest, kManifest);
    auto signedSequence = [&] {
        DocumentSignature s;
        EXPECT_TRUE(parseSignatureFile(readFile(manifest.string() + ".sig"), s));
        return s.sequence;
    };
    auto signWith = [&](std::int64_t sequence, std::string& error) {
        tools::SigningOptions options{&key.key, 30, kSigned};
        options.sequence = sequence;
        return tools::signDocumentFile(options, manifest, urlPath, error);
    };
    std::string error;
    ASSERT_TRUE(signWith(0, error)) << error;
    ASSERT_TRUE(signWith(0, error)) << error;
    EXPECT_EQ(signedSequence(), 2);
    EXPECT_FALSE(signWith(2, error));
    EXPECT_EQ(error, "sequence 2 of /prod/x/app_game.json was used already (last 2)");
    ASSERT_TRUE(signWith(5, error)) << error;
    ASSERT_TRUE(signWith(0, error)) << error;
    EXPECT_EQ(signedSequence(), 6);
    EXPECT_NE(readFile(tree.path() / tools::kSequenceFileName).find("\"/prod/x/app_game.json\": 6"),
              std::string::npos);

    // A lost sequence file: the signature beside the document still counts.
    std::filesystem::remove(tree.path() / tools::kSequenceFileName);
    ASSERT_TRUE(signWith(0, error)) << error;
    EXPECT_EQ(signedSequence(), 7);
    // A damaged one is not started again from 1.
    testsupport::writeFile(tree.path() / tools::kSequenceFileName, "{\"/prod/x/app_");
    EXPECT_FALSE(signWith(0, error));
    EXPECT_NE(error.find("is not readable; restore it"), std::string::npos) << error;
    EXPECT_EQ(signedSequence(), 7);

    // Outside a release tree there is no sequence to continue.
    const std::filesystem::path loose = tree.path() / "loose/app_game.json";
    testsupport::writeFile(loose, kManifest);
    EXPECT_FALSE(tools::signDocumentFile({&key.key, 30, kSigned}, loose, urlPath, error));
    EXPECT_FALSE(std::filesystem::exists(loose.string() + ".sig"));
}

TEST(ReleaseSequences, ValidityInDaysHoursOrUntilAnExplicitTime) {
    struct Case {
        int days, hours;
        std::int64_t expiresAt;
        std::int64_t expected;  // 0: refused
    } cases[] = {
        {30, 0, 0, kSigned + 30 * kDay},
        {0, 2, 0, kSigned + 7200},
        {30, 2, 0, kSigned + 7200},
        {30, 0, kSigned + 90, kSigned + 90},
        {0, 0, 0, 0},
        {30, 87601, 0, 0},
        {30, 0, kSigned, 0},
        {30, 0, kSigned + 3651 * kDay, 0},
    };
    for (const Case& c : cases) {
        tools::SigningOptions options{nullptr, c.days, kSigned, c.hours, c.expiresAt};
        std::int64_t expiresAt = 0;
        std::string error;
        EXPECT_EQ(tools::signatureExpiry(options, kSigned, expiresAt, error), c.expected != 0)
            << c.days << " days, " << c.hours << " hours, until " << c.expiresAt;
        if (c.expected != 0) {
            EXPECT_EQ(expiresAt, c.expected);
        }
    }
}

}  // namespace
}  // namespace Launcher
