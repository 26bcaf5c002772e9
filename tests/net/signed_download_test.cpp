#include <string>
#include <vector>

#include "config/url_config.h"
#include "net/download.h"
#include "net/release_signature.h"
#include "tests/net/download_files.h"
#include "tests/net/net_fixture.h"
#include "tests/net/signing_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "update/checksum.h"
#include "update/url_refresh.h"

namespace Launcher {
namespace {

using signingtest::keysOf;
using signingtest::TestKey;
using testsupport::HttpServer;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Fixed, so the age of a signature does not depend on the day the tests run.
constexpr std::int64_t kNow = 1'700'000'000;
const std::string kDoc = R"({"update":{"name":"app_game","version":"2"}})";
const std::string kPath = "/m/app_game.json";

class SignedDownloadTest : public nettest::NetTest {
protected:
    TestKey publisher;
    TempDir state;
    std::int64_t now = kNow;
    // Uses publisher and state, so it has to be declared after both: members are initialised in
    // order of declaration. The clock is read through the lambda, so a test moves time by
    // assigning to now.
    ReleaseVerifier verifier{keysOf({&publisher}), state.file("ledger.json"),
                             [this] { return now; }};
    URLConfig::TFallbacks<std::string> list;
    std::vector<std::pair<std::string, std::string>> bodies;  // (url, body) handed over

    // The handler takes whatever it gets, so the size of bodies tells how many documents came
    // through.
    ConfigBodyHandler accept() {
        return [this](const char* body, const char* url) {
            bodies.emplace_back(url, body);
            return SUCCESS;
        };
    }
    // Routes are registered without a query, and a request with one still matches. The handlers
    // keep copies of both texts, as they run after this call has returned.
    static void serve(HttpServer& server, const std::string& body, const std::string& sig) {
        server.get(kPath, [body](auto&, auto& res) { res.set_content(body, "application/json"); });
        server.get(kPath + ".sig", [sig](auto&, auto& res) {
            if (sig.empty())
                res.status = 404;
            else
                res.set_content(sig, "application/json");
        });
    }
};

TEST_F(SignedDownloadTest, RefusedDocumentIsReportedAndTheNextEndpointDelivers) {
    TestKey stranger;
    const std::string good = publisher.sign(kDoc, kPath, kNow - 10);
    const std::string tampered = R"({"update":{"name":"app_game","version":"666"}})";
    // Signatures last 30 days by default, so the one made 40 days before kNow ran out ten days
    // ago.
    struct Case {
        const char* reason;
        std::string body;
        std::string sig;  // "": 404
    } cases[] = {
        {"invalid", tampered, good},
        {"missing", kDoc, ""},
        {"unknown_key", kDoc, stranger.sign(kDoc, kPath, kNow - 10)},
        {"other_document", kDoc, publisher.sign(kDoc, "/m/launcher.json", kNow - 10)},
        {"expired", kDoc, publisher.sign(kDoc, kPath, kNow - 40 * 24 * 3600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        HttpServer hostile, honest;
        serve(hostile, c.body, c.sig);
        serve(honest, kDoc, good);
        hostile.start();
        honest.start();
        // The fixture lives through all the cases, so what the last round left is cleared here.
        // The verifier's memory is not: good is accepted again in each later round, so the same
        // signature twice is no replay.
        list.clearAll();
        list.add(hostile.baseUrl(), false);
        list.add(honest.baseUrl(), false);
        bodies.clear();
        clearEvents();
        logs().clear();
        std::string accepted;

        EXPECT_EQ(downloadConfig(list, (kPath + "?_=7").c_str(), 5, accept(), &verifier, &accepted),
                  SUCCESS);
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_EQ(bodies[0].first, honest.baseUrl() + kPath + "?_=7");
        EXPECT_EQ(bodies[0].second, kDoc);
        EXPECT_EQ(accepted, good);
        EXPECT_EQ(honest.requests().back().path, kPath + ".sig") << "the query goes along";
        const auto refused = events("signature.refused");
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].logClass, "error");
        EXPECT_EQ(refused[0].str("reason"), c.reason);
        EXPECT_EQ(refused[0].str("path"), kPath);
        EXPECT_EQ(refused[0].str("fullURL"), hostile.baseUrl() + kPath + "?_=7");
        const std::string keyId = ReleaseVerifier::keyIdOf(c.sig);
        EXPECT_EQ(refused[0].str("key_id"), keyId);
        EXPECT_TRUE(logs().contains("refuse document " + hostile.baseUrl() + kPath +
                                    "?_=7 : signature " + c.reason + " (key " +
                                    (keyId.empty() ? "-" : keyId) + ")"));
        // Neither the key nor the signature is written out.
        for (const std::string& line : logs().lines())
            EXPECT_EQ(line.find(publisher.publicKey), std::string::npos) << line;
        EXPECT_EQ(refused[0].json.find(publisher.publicKey), std::string::npos);
        EXPECT_EQ(refused[0].json.find("\"signature\""), std::string::npos);
    }
}

TEST_F(SignedDownloadTest, AcceptedSignatureIsRememberedSoAnOlderOneIsRefusedLater) {
    HttpServer server;
    std::string sig = publisher.sign(kDoc, kPath, kNow - 10, 30, 2);
    server.get(kPath, [](auto&, auto& res) { res.set_content(kDoc, "application/json"); });
    server.get(kPath + ".sig", [&sig](auto&, auto& res) { res.set_content(sig, "text/plain"); });
    server.start();
    list.add(server.baseUrl(), false);
    ASSERT_EQ(downloadConfig(list, kPath.c_str(), 5, accept(), &verifier), SUCCESS);

    sig = publisher.sign(kDoc, kPath, kNow - 10, 30, 1);  // a mirror replays the release before
    EXPECT_EQ(downloadConfig(list, kPath.c_str(), 5, accept(), &verifier), INVALID_FILE);
    EXPECT_EQ(bodies.size(), 1u);
    ASSERT_EQ(events("signature.refused").size(), 1u);
    EXPECT_EQ(events("signature.refused")[0].str("reason"), "replayed");
}

// The first signature is valid but the handler turns the body down. The next one is ten seconds
// older and still accepted; had the first been recorded, it would count as replayed. So recording
// has to wait for the handler's SUCCESS.
TEST_F(SignedDownloadTest, RejectedBodyIsNotRemembered) {
    HttpServer server;
    std::string sig = publisher.sign(kDoc, kPath, kNow - 10);
    server.get(kPath, [](auto&, auto& res) { res.set_content(kDoc, "application/json"); });
    server.get(kPath + ".sig", [&sig](auto&, auto& res) { res.set_content(sig, "text/plain"); });
    server.start();
    list.add(server.baseUrl(), false);
    auto reject = [](const char*, const char*) { return MISMATCH_VERSION_NAME; };
    ASSERT_EQ(downloadConfig(list, kPath.c_str(), 5, reject, &verifier), MISMATCH_VERSION_NAME);
    sig = publisher.sign(kDoc, kPath, kNow - 20);
    EXPECT_EQ(downloadConfig(list, kPath.c_str(), 5, accept(), &verifier), SUCCESS);
}

TEST_F(SignedDownloadTest, WithoutVerifierNoSignatureIsAskedFor) {
    HttpServer server;
    serve(server, kDoc, "");
    server.start();
    list.add(server.baseUrl(), false);
    EXPECT_EQ(
        downloadConfig(list, kPath.c_str(), 5, accept(), static_cast<ReleaseVerifier*>(nullptr)),
        SUCCESS);
    EXPECT_EQ(downloadConfig(list, kPath.c_str(), 5, accept(), static_cast<RunServices*>(nullptr)),
              SUCCESS)
        << "a build without release keys";
    EXPECT_EQ(server.count(kPath + ".sig"), 0u);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(bodies.size(), 2u);
}

TEST_F(SignedDownloadTest, PackageFailingItsCheckOnOneEndpointIsFetchedFromTheNext) {
    const std::string package = nettest::patternBytes(3000);
    std::string forged = package;
    // Changes one byte and keeps the length, so the size of 3000 still fits and the digest has to
    // tell the two apart.
    forged[100] ^= 0x55;
    HttpServer hostile, honest;
    hostile.get("/p.zip", [&](auto&, auto& res) { res.set_content(forged, "application/zip"); });
    honest.get("/p.zip", [&](auto&, auto& res) { res.set_content(package, "application/zip"); });
    hostile.start();
    honest.start();
    useCdn({hostile.baseUrl(), honest.baseUrl()});
    TempDir dir;
    const std::filesystem::path part = dir.path() / "p.zip.part";
    writeFile(part, package);
    const std::string sha = fileDigestHex(dir.file("p.zip.part"), DigestKind::sha256);

    _Util::FilePtr file = nettest::openForAppend(part);
    const RESULT_CODE r = downloadToFile(
        "/p.zip", file, false, 3000, [&] { return verifyChecksum(dir.file("p.zip.part"), sha); });
    file.close();
    EXPECT_EQ(r, SUCCESS);
    EXPECT_EQ(readFile(part), package);
    EXPECT_EQ(hostile.count("/p.zip"), 1u);
    EXPECT_EQ(honest.count("/p.zip"), 1u);
}

// The cached URL configuration is only used with a valid signature beside it.
class SignedCachedConfigTest : public SignedDownloadTest {
protected:
    // Newer than the default, 200 against 100, so the cached text wins when its signature holds.
    // Getting the default portal means the cached copy was refused.
    const std::string cachedText =
        R"({"scheme_version":"v1.4","time_stamp":"200","urls":{"tarn":["http://cached.invalid"]}})";
    const std::string defaultText =
        R"({"time_stamp":"100","urls":{"tarn":["http://default.invalid"]}})";

    // Returns the first portal after a load, or an empty string if there is none. An empty sig
    // writes no signature file but does not delete one from an earlier call. The portal list is
    // static, so it is cleared first to show this load alone.
    std::string loadedPortal(const std::string& sig) {
        writeFile(state.path() / "url_config.json", cachedText);
        if (!sig.empty())
            writeFile(state.path() / "url_config.json.sig", sig);
        rapidjson::Document defaults;
        defaults.Parse(defaultText.c_str());
        URLConfig::portalUrls().clearAll();
        URLConfig::selectAndApply(state.file("url_config.json"), defaults,
                                  signedCachedUrlConfig(&verifier));
        return URLConfig::portalUrls().all().empty() ? "" : URLConfig::portalUrls().all().front();
    }
};

TEST_F(SignedCachedConfigTest, CachedCopyIsCheckedAgainWhenLoaded) {
    const std::string path = urlConfigUrlPath();
    EXPECT_EQ(path, "/v1.4/tbx/launcher");
    EXPECT_EQ(loadedPortal(publisher.sign(cachedText, path, kNow - 10)), "http://cached.invalid");
    // The signature is now 31 days and ten seconds old, past its 30 days, though the same text was
    // accepted a moment ago.
    now = kNow + 31 * 24 * 3600;
    EXPECT_EQ(loadedPortal(publisher.sign(cachedText, path, kNow - 10)), "http://default.invalid")
        << "expired while cached";
    now = kNow;
    // The signed text has one space more than the stored one, which is enough to make it invalid.
    EXPECT_EQ(loadedPortal(publisher.sign(cachedText + " ", path, kNow - 10)),
              "http://default.invalid");
    // The earlier calls left this file, and loadedPortal("") would load with it still there.
    std::filesystem::remove(state.path() / "url_config.json.sig");
    EXPECT_EQ(loadedPortal(""), "http://default.invalid");
    const auto refused = events("signature.refused");
    ASSERT_EQ(refused.size(), 3u);
    EXPECT_EQ(refused[0].str("reason"), "expired");
    EXPECT_EQ(refused[1].str("reason"), "invalid");
    EXPECT_EQ(refused[2].str("reason"), "missing");
    URLConfig::portalUrls().clearAll();
}

}  // namespace
}  // namespace Launcher
