// Signed releases on nginx, run by a launcher built with two release keys: a hostile mirror
// listed first, a release signed with the second key, and manifests it must refuse.
#include "net/release_signature.h"
#include "tests/e2e_nginx/nginx_e2e.h"
#include "tests/support/http_server.h"
#include "tools/release_signing.h"

namespace e2enginx {
namespace {

using Launcher::app_game;
using Launcher::app_loader;

constexpr const char kMirror[] = "mirror";  // below the CDN root: /cdn/mirror/...
// What the player reads when every source was refused.
constexpr const char kNotVerifiedText[] =
    "Fatal error INVALID_FILE\nThe update server sent files that could not be verified, so "
    "nothing was installed. Please try again later.\n";

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class NginxSignedRelease : public NginxE2eTest {
protected:
    void SetUp() override {
        NginxE2eTest::SetUp();
        for (auto [file, key] :
             {std::pair{SIGNING_KEY_FIRST, &first_}, std::pair{SIGNING_KEY_SECOND, &second_}}) {
            std::string error;
            ASSERT_TRUE(tools::loadSigningKey(file, *key, error)) << error;
        }
        signing_.key = &first_;
    }

    // A signed release of the launcher with keys and both components at 1.0.0, CDNs in order.
    void publishSigned(const std::vector<std::string>& cdns = {}) {
        publishPortal({{}, cdns, {}});
        publish(Launcher::launcher, LAUNCHER_RECORD_VERSION,
                stageLauncher(SIGNED_LAUNCHER_BUILD_PATH));
        publish(app_loader, "1.0.0", stageLoader("1.0.0"));
        game_ = publish(app_game, "1.0.0", stageGame("1.0.0"));
    }
    bool gameInstalledAsPublished() const {
        return installedVersion(app_game) == "1.0.0" &&
               filesOf(install_ / "Game", {"app_game_version.json"}) ==
                   filesOf(stage_ / "game-1.0.0");
    }

    tools::SigningKey first_, second_;
    tools::ComponentReport game_;
};

TEST_F(NginxSignedRelease, HostileMirrorFirstInTheListIsPassedOver) {
    startNginx();
    publishSigned({base() + "/cdn/" + kMirror, base() + "/cdn"});
    // The mirror copies the release, then offers other content as the game's 1.0.0: its own
    // package, described with its own size and checksum by the manifest, beside the
    // publisher's signature.
    const fs::path cdn = release_ / "cdn";
    const fs::path mirror = cdn / kMirror;
    fs::create_directories(mirror);
    fs::copy(cdn / "prod", mirror / "prod", fs::copy_options::recursive);
    const fs::path mirrorManifest = mirror / game_.manifest.lexically_relative(cdn);
    const fs::path mirrorPackage = mirror / cdnFile(game_, game_.full.file).lexically_relative(cdn);
    flipByte(mirrorPackage);
    describeAgain(mirrorManifest, "", mirrorPackage);
    installLauncher();

    const size_t mark = requestMark();
    const LauncherRun run = runLauncher();
    EXPECT_EQ(run.exitCode, 2) << run.stderrText;
    ASSERT_TRUE(waitForRecord().IsObject()) << run.stderrText;
    EXPECT_TRUE(gameInstalledAsPublished());
    EXPECT_EQ(installedVersion(app_loader), "1.0.0");
    const std::string text = log();
    EXPECT_NE(text.find("refuse document " + base() + "/cdn/" + kMirror), std::string::npos);
    EXPECT_NE(text.find("app_game.json?_="), std::string::npos);
    EXPECT_NE(text.find(": signature invalid (key " + first_.keyId + ")"), std::string::npos);
    // The publisher's manifest names the publisher's package: the mirror's copy fails its
    // checksum and the second CDN's is installed.
    EXPECT_NE(text.find("checksum mismatch"), std::string::npos);
    const auto got = forFile(requests(mark), game_.full.file);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].uri.rfind(std::string("/cdn/") + kMirror + "/", 0), 0u) << got[0].uri;
    EXPECT_EQ(got[1].uri.rfind("/cdn/prod/", 0), 0u) << got[1].uri;
    for (const std::string& secret : {first_.publicKey, std::string("BEGIN PRIVATE KEY")})
        EXPECT_EQ(text.find(secret), std::string::npos);
}

// A mirror listed first sends a tampered first half of the patch and breaks off: the second CDN
// continues the file, the joined file fails its checksum, and the second CDN is asked for the
// whole patch, which updates the game.
TEST_F(NginxSignedRelease, ATamperedStartOfAPatchFromAMirrorIsNotContinued) {
    startNginx();
    publishSigned();
    installLauncher();
    runLauncher();
    ASSERT_TRUE(waitForRecord().IsObject());
    const tools::ComponentReport next = publish(app_game, "1.0.1", stageGame("1.0.1"));
    ASSERT_EQ(next.patches.size(), 1u);
    const fs::path patch = cdnFile(next, next.patches[0].file);
    // The mirror serves a copy of the CDN tree as it is now, signatures included.
    testsupport::HttpServer mirror;
    const fs::path cdn = release_ / "cdn";
    for (const auto& entry : fs::recursive_directory_iterator(cdn)) {
        if (!entry.is_regular_file() || entry.path() == patch)
            continue;
        const std::string bytes = testsupport::readFile(entry.path());
        mirror.get("/" + entry.path().lexically_relative(cdn).generic_string(),
                   [bytes](auto&, httplib::Response& res) {
                       res.set_content(bytes, "application/octet-stream");
                   });
    }
    std::string bad = testsupport::readFile(patch);
    bad[bad.size() / 4] = static_cast<char>(bad[bad.size() / 4] ^ 0x5A);
    mirror.get("/" + patch.lexically_relative(cdn).generic_string(),
               [bad](auto&, httplib::Response& res) {
                   res.set_content_provider(bad.size(), "application/octet-stream",
                                            [bad](size_t offset, size_t, httplib::DataSink& sink) {
                                                if (offset == 0)
                                                    sink.write(bad.data(), bad.size() / 2);
                                                return false;  // the connection breaks
                                            });
               });
    mirror.start();
    // The portal now lists the mirror first.
    publishPortal({{}, {mirror.baseUrl(), base() + "/cdn"}, {}});

    const size_t mark = requestMark();
    const LauncherRun run = runLauncher();
    EXPECT_EQ(run.exitCode, 2) << run.stderrText;
    ASSERT_TRUE(waitForRecord().IsObject()) << run.stderrText;
    EXPECT_EQ(installedVersion(app_game), "1.0.1");
    EXPECT_EQ(filesOf(install_ / "Game", {"app_game_version.json", "AA.Storage"}),
              filesOf(stage_ / "game-1.0.1"));
    EXPECT_EQ(mirror.count("/" + patch.lexically_relative(cdn).generic_string()), 1u);
    const auto got = forFile(requests(mark), next.patches[0].file);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].status, 206);
    EXPECT_NE(got[0].range, "");
    EXPECT_EQ(got[1].status, 200);
    EXPECT_EQ(got[1].range, "");
    EXPECT_TRUE(forFile(requests(mark), next.full.file).empty()) << "no full package";
    EXPECT_NE(log().find("download again whole : " + base() + "/cdn/"), std::string::npos);
}

TEST_F(NginxSignedRelease, BrandImagesReplacedOnTheMirrorAreRefused) {
    startNginx();
    publishSigned({base() + "/cdn/" + kMirror, base() + "/cdn"});
    // The mirror serves a background of its own and an icon far beyond any picture's size.
    const fs::path cdn = release_ / "cdn";
    const fs::path mirror = cdn / kMirror;
    fs::create_directories(mirror);
    fs::copy(cdn / "resources", mirror / "resources", fs::copy_options::recursive);
    const fs::path images = mirror / "resources/prod/slate/CORVCOM";
    std::string picture = testsupport::readFile(images / "Launcher_bg.bmp");
    flipByte(images / "Launcher_bg.bmp");
    testsupport::writeFile(images / "favicon.ico", std::string(6 * 1024 * 1024, 'I'));
    installLauncher();

    const size_t mark = requestMark();
    const LauncherRun run = runLauncher();
    EXPECT_EQ(run.exitCode, 2) << run.stderrText;
    ASSERT_TRUE(waitForRecord().IsObject()) << run.stderrText;
    // What the window and the client find is what the publisher published.
    const fs::path stored = brandDir() / "windows";
    EXPECT_EQ(testsupport::readFile(stored / "Launcher_bg.bmp"), picture);
    EXPECT_EQ(testsupport::readFile(stored / "favicon.ico"),
              testsupport::readFile(cdn / "resources/prod/slate/CORVCOM/favicon.ico"));
    const std::string text = log();
    EXPECT_NE(text.find("refuse brand image Launcher_bg.bmp from " + base() + "/cdn/" + kMirror +
                        "/resources/prod/slate/CORVCOM/Launcher_bg.bmp"),
              std::string::npos);
    for (const char* name : {"Launcher_bg.bmp", "favicon.ico"}) {
        const auto got = forFile(requests(mark), name);
        ASSERT_EQ(got.size(), 2u) << name;
        EXPECT_EQ(got[1].uri.rfind("/cdn/resources/", 0), 0u) << got[1].uri;
    }
    EXPECT_NE(text.find("stop download beyond 4194304 bytes : " + base() + "/cdn/" + kMirror +
                        "/resources/prod/slate/CORVCOM/favicon.ico"),
              std::string::npos);
}

TEST_F(NginxSignedRelease, ReleaseSignedWithTheNextKeyIsAccepted) {
    signing_.key = &second_;
    startNginx();
    publishSigned();
    installLauncher();
    // A newer configuration on the portal: the run caches it with its signature.
    publishPortal();
    const fs::path publishedSig = tools::publishedUrlConfigPath(release_).string() + ".sig";
    const LauncherRun run = runLauncher();
    EXPECT_EQ(run.exitCode, 2) << run.stderrText;
    ASSERT_TRUE(waitForRecord().IsObject()) << run.stderrText;
    EXPECT_TRUE(gameInstalledAsPublished());
    EXPECT_EQ(log().find("refuse document"), std::string::npos);
    EXPECT_EQ(testsupport::readFile(install_ / "storage/.config/url_config.json.sig"),
              testsupport::readFile(publishedSig));
    EXPECT_TRUE(fs::exists(install_ / "storage/.config/release_signatures.json"));
    // The next start checks the cached copy again and takes it.
    runLauncher();
    ASSERT_TRUE(waitForRecord().IsObject());
    EXPECT_EQ(log().find("refuse document"), std::string::npos);
}

TEST_F(NginxSignedRelease, RefusedGameManifestInstallsNothingOfIt) {
    startNginx();
    publishSigned();
    installLauncher();
    std::string error;
    testsupport::TempDir strangerDir;
    std::string strangerPublic;
    tools::SigningKey stranger;
    ASSERT_TRUE(tools::generateSigningKey(strangerDir.path(), strangerPublic, error)) << error;
    ASSERT_TRUE(
        tools::loadSigningKey(strangerDir.path() / tools::kPrivateKeyFileName, stranger, error));
    const std::string urlPath =
        "/" + game_.manifest.lexically_relative(release_ / "cdn").generic_string();
    fs::path sig = game_.manifest;
    sig += ".sig";
    const std::int64_t monthsAgo = 1'700'000'000;
    struct Case {
        const char* reason;
        std::function<void()> prepare;
    } cases[] = {
        {"unknown_key",
         [&] {
             ASSERT_TRUE(
                 tools::signDocumentFile({&stranger, 30, 0}, game_.manifest, urlPath, error));
         }},
        {"expired",
         [&] {
             ASSERT_TRUE(
                 tools::signDocumentFile({&first_, 30, monthsAgo}, game_.manifest, urlPath, error));
         }},
        {"missing", [&] { fs::remove(sig); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        c.prepare();
        const LauncherRun run = runLauncher();
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_FALSE(loaderStarted());
        EXPECT_EQ(installedVersion(app_game), "(none)");
        EXPECT_FALSE(fs::exists(install_ / "Game/game.ini"));
        EXPECT_NE(log().find(std::string("app_game.json?_=")), std::string::npos);
        EXPECT_NE(log().find(std::string(": signature ") + c.reason), std::string::npos);
        EXPECT_EQ(run.stderrText.rfind(std::string("Error: ") + kNotVerifiedText, 0), 0u)
            << run.stderrText;
    }
}

TEST_F(NginxSignedRelease, OlderSignedManifestServedAgainIsRefused) {
    startNginx();
    // Both releases in the same second: the sequence, not the time, tells them apart.
    signing_.now = nowSeconds();
    publishSigned();
    installLauncher();
    const fs::path manifest = game_.manifest;
    fs::path sig = manifest;
    sig += ".sig";
    const std::string oldManifest = testsupport::readFile(manifest);
    const std::string oldSig = testsupport::readFile(sig);
    runLauncher();
    ASSERT_TRUE(waitForRecord().IsObject());

    publish(app_game, "1.0.1", stageGame("1.0.1"));
    runLauncher();
    ASSERT_TRUE(waitForRecord().IsObject());
    EXPECT_EQ(installedVersion(app_game), "1.0.1");

    // A mirror serves the 1.0.0 manifest with its valid, older signature: no rollback.
    testsupport::writeFile(manifest, oldManifest);
    testsupport::writeFile(sig, oldSig);
    const LauncherRun run = runLauncher();
    EXPECT_FALSE(loaderStarted());
    EXPECT_EQ(installedVersion(app_game), "1.0.1");
    EXPECT_NE(log().find(": signature replayed"), std::string::npos);
    EXPECT_NE(run.stderrText.find(kNotVerifiedText), std::string::npos) << run.stderrText;
}

TEST_F(NginxSignedRelease, ResignWithTheNextKeyContinuesEverySequence) {
    startNginx();
    publishSigned();
    installLauncher();
    runLauncher();
    ASSERT_TRUE(waitForRecord().IsObject());
    fs::path sig = game_.manifest;
    sig += ".sig";
    const std::string firstSig = testsupport::readFile(sig);

    std::vector<fs::path> signedFiles;
    std::string error;
    ASSERT_TRUE(tools::resignTree({&second_, 30, 0}, release_, signedFiles, error)) << error;
    runLauncher();
    ASSERT_TRUE(waitForRecord().IsObject());
    EXPECT_EQ(log().find("refuse document"), std::string::npos);
    const rapidjson::Document ledger =
        parseJsonFile(install_ / "storage/.config/release_signatures.json");
    const std::string path =
        "/" + game_.manifest.lexically_relative(release_ / "cdn").generic_string();
    ASSERT_TRUE(ledger.IsObject() && ledger.HasMember(path.c_str())) << path;
    EXPECT_EQ(ledger[path.c_str()]["sequence"].GetInt64(), 2);

    // The first signature, still valid and by a known key, no longer passes.
    testsupport::writeFile(sig, firstSig);
    runLauncher();
    EXPECT_FALSE(loaderStarted());
    EXPECT_NE(log().find(": signature replayed (key " + first_.keyId + ")"), std::string::npos);
}

TEST_F(NginxSignedRelease, SignaturesOfTheFormerFormatAreTakenUntilTheirPathHasASequence) {
    startNginx();
    publishSigned();
    // The release as the previous publisher signed it: no sequence anywhere.
    for (const auto& entry : fs::recursive_directory_iterator(release_)) {
        if (entry.path().extension() != ".sig")
            continue;
        Launcher::DocumentSignature s;
        ASSERT_TRUE(Launcher::parseSignatureFile(testsupport::readFile(entry.path()), s));
        s.sequence = 0;
        s.sequencedSignature.clear();
        testsupport::writeFile(entry.path(), Launcher::signatureFileText(s));
    }
    fs::path sig = game_.manifest;
    sig += ".sig";
    const std::string formerSig = testsupport::readFile(sig);
    const std::string formerManifest = testsupport::readFile(game_.manifest);
    installLauncher();
    runLauncher();
    ASSERT_TRUE(waitForRecord().IsObject());
    EXPECT_EQ(installedVersion(app_game), "1.0.0");
    EXPECT_EQ(log().find("refuse document"), std::string::npos);

    publish(app_game, "1.0.1", stageGame("1.0.1"));
    runLauncher();
    ASSERT_TRUE(waitForRecord().IsObject());
    EXPECT_EQ(installedVersion(app_game), "1.0.1");
    // Once the path came with a sequence, the former format is an old document.
    testsupport::writeFile(game_.manifest, formerManifest);
    testsupport::writeFile(sig, formerSig);
    runLauncher();
    EXPECT_FALSE(loaderStarted());
    EXPECT_EQ(installedVersion(app_game), "1.0.1");
    EXPECT_NE(log().find(": signature replayed"), std::string::npos);
}

TEST_F(NginxSignedRelease, ManifestSignedHoursAheadIsRefusedAndBlocksNoLaterRelease) {
    startNginx();
    publishSigned();
    installLauncher();
    // A publisher whose clock runs two hours ahead.
    signing_.now = nowSeconds() + 2 * 60 * 60;
    publish(app_game, "1.0.1", stageGame("1.0.1"));
    runLauncher();
    EXPECT_FALSE(loaderStarted());
    EXPECT_EQ(installedVersion(app_game), "(none)");
    EXPECT_NE(log().find(": signature signed_in_future"), std::string::npos);

    // The clock mended, the next release is taken at once.
    signing_.now = 0;
    publish(app_game, "1.0.2", stageGame("1.0.2"));
    runLauncher();
    ASSERT_TRUE(waitForRecord().IsObject());
    EXPECT_EQ(installedVersion(app_game), "1.0.2");
}

TEST_F(NginxSignedRelease, ItemWithoutSha256IsRefusedUnderSignedManifests) {
    startNginx();
    publishSigned();
    // The publisher's own manifest without checksums, signed: the chain to the bytes is broken.
    rapidjson::Document doc = parseJsonFile(game_.manifest);
    doc["update"]["full"].RemoveMember("checksum");
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    doc.Accept(writer);
    testsupport::writeFile(game_.manifest, std::string(out.GetString(), out.GetSize()));
    std::string error;
    ASSERT_TRUE(tools::signDocumentFile(
        signing_, game_.manifest,
        "/" + game_.manifest.lexically_relative(release_ / "cdn").generic_string(), error))
        << error;
    installLauncher();
    const LauncherRun run = runLauncher();
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_FALSE(loaderStarted());
    EXPECT_EQ(installedVersion(app_game), "(none)");
    EXPECT_NE(log().find("refuse item without SHA-256 checksum"), std::string::npos);
    EXPECT_TRUE(forFile(requests(), game_.full.file).empty());
}

TEST_F(NginxSignedRelease, LauncherWithoutKeysTakesTheMirrorsManifestAsBefore) {
    // A launcher built without release keys neither asks for nor needs signatures: it installs
    // what the first CDN offers, unsigned or not.
    startNginx();
    publishPortal({{}, {base() + "/cdn/" + std::string(kMirror), base() + "/cdn"}, {}});
    publish(Launcher::launcher, LAUNCHER_RECORD_VERSION, stageLauncher());
    publish(app_loader, "1.0.0", stageLoader("1.0.0"));
    game_ = publish(app_game, "1.0.0", stageGame("1.0.0"));
    const fs::path cdn = release_ / "cdn";
    const fs::path mirror = cdn / kMirror;
    fs::create_directories(mirror);
    fs::copy(cdn / "prod", mirror / "prod", fs::copy_options::recursive);
    const fs::path mirrorManifest = mirror / game_.manifest.lexically_relative(cdn);
    rapidjson::Document doc = parseJsonFile(mirrorManifest);
    // A version of the mirror's choosing, with the publisher's package.
    doc["update"]["version"].SetString("6.6.6");
    doc["update"]["path"].SetString("{{currentPath}}/1.0.0");
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    doc.Accept(writer);
    testsupport::writeFile(mirrorManifest, std::string(out.GetString(), out.GetSize()));
    installLauncher();

    const size_t mark = requestMark();
    runLauncher();
    ASSERT_TRUE(waitForRecord().IsObject());
    EXPECT_EQ(installedVersion(app_game), "6.6.6");
    for (const auto& e : requests(mark))
        EXPECT_FALSE(endsWith(e.uri, ".sig")) << e.uri;
    EXPECT_EQ(log().find("refuse"), std::string::npos);
    EXPECT_FALSE(fs::exists(install_ / "storage/.config/release_signatures.json"));
}

}  // namespace
}  // namespace e2enginx
