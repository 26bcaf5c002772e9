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
    std::string flipped = good;
    // Another Base64 letter, so the text still decodes (keys are made at random).
    char& letter = flipped[flipped.find("\"signature\": \"") + 14];
    letter = letter == 'A' ? 'B' : 'A';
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
        {"signature bytes changed", kPath, kManifest, flipped, SignatureVerdict::invalid},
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

TEST_F(ReleaseVerifierTest, OlderSignatureThanOneAcceptedIsReplayed) {
    ReleaseVerifier verifier = verifierFor({&first});
    const std::string old = first.sign(kManifest, kPath, kSigned - kDay);
    const std::string current = first.sign(kManifest, kPath, kSigned);
    DocumentSignature accepted;
    ASSERT_EQ(verifier.check(kPath, kManifest, current, &accepted), SignatureVerdict::valid);
    EXPECT_EQ(accepted.signedAt, kSigned);
    // Before it is remembered, the older one still passes: only accepted documents count.
    EXPECT_EQ(verifier.check(kPath, kManifest, old), SignatureVerdict::valid);
    ASSERT_TRUE(verifier.remember(accepted));

    EXPECT_EQ(verifier.check(kPath, kManifest, old), SignatureVerdict::replayed);
    EXPECT_EQ(verifier.check(kPath, kManifest, current), SignatureVerdict::valid)
        << "the same signature again";
    EXPECT_EQ(verifier.check("/other.json", "{}", first.sign("{}", "/other.json", kSigned - kDay)),
              SignatureVerdict::valid)
        << "the ledger is per path";
    // The ledger outlives the verifier: a later run refuses the replay too.
    ReleaseVerifier later = verifierFor({&first});
    EXPECT_EQ(later.check(kPath, kManifest, old), SignatureVerdict::replayed);
    // An older time never lowers what was remembered.
    DocumentSignature older;
    older.path = kPath;
    older.signedAt = kSigned - 5 * kDay;
    ASSERT_TRUE(later.remember(older));
    EXPECT_EQ(later.check(kPath, kManifest, old), SignatureVerdict::replayed);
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
    }
    EXPECT_FALSE(
        tools::resignTree({&key.key, 30, after}, tree.path() / "empty", signedFiles, error));
}

}  // namespace
}  // namespace Launcher
