// Installing and updating from a published release on nginx: a fresh installation, a run
// with nothing to do, a patch update, a broken patch and a package whose checksum does not
// match.
#include <set>

#include "tests/e2e_nginx/nginx_e2e.h"

namespace e2enginx {
namespace {

using Launcher::app_game;
using Launcher::app_loader;

class NginxUpdates : public NginxE2eTest {};

// Returns the string at v[a], or at v[a][b] when b is given, and a marker text instead of failing
// when it cannot. HasMember comes before the subscript because RapidJSON asserts on a name that is
// absent. Without b, a value that is not a string gives "<not text>"; with b, an x that is no
// object, an absent b and a b that is not a string all give "<missing>", so a failed comparison
// prints the marker.
std::string member(const rapidjson::Value& v, const char* a, const char* b = nullptr) {
    if (!v.IsObject() || !v.HasMember(a))
        return "<missing>";
    const rapidjson::Value& x = v[a];
    if (!b)
        return x.IsString() ? x.GetString() : "<not text>";
    return x.IsObject() && x.HasMember(b) && x[b].IsString() ? x[b].GetString() : "<missing>";
}

TEST_F(NginxUpdates, FreshInstallationFromFullPackages) {
    startNginx();
    publishFirstRelease();
    installLauncher();
    // Taken after the setup and before the run, so that requests(mark) below counts this run
    // alone.
    const size_t mark = requestMark();
    const LauncherRun run = runLauncher();
    EXPECT_EQ(run.exitCode, 2) << run.stderrText;
    const rapidjson::Document record = waitForRecord();
    // Fatal, because the lines below subscript the record, and RapidJSON asserts when a value that
    // is not an object is subscripted.
    ASSERT_TRUE(record.IsObject()) << "the app loader did not start: " << run.stderrText;

    EXPECT_EQ(installedVersion(app_loader), "1.0.0");
    EXPECT_EQ(installedVersion(app_game), "1.0.0");
    // The version file sits beside the game's files once installed but is not in the staged tree,
    // so it is left out of the comparison.
    EXPECT_EQ(filesOf(install_ / "Game", {"app_game_version.json"}),
              filesOf(stage_ / "game-1.0.0"));
    EXPECT_EQ(filesOf(install_ / "Loader"), filesOf(stage_ / "loader-1.0.0"));
    std::vector<std::string> packageFiles;
    for (const auto& e : packages(requests(mark))) {
        EXPECT_EQ(e.status, 200) << e.uri;
        // Keeps what follows the last slash: "/cdn/prod/app_game-1.0.0.zip" gives
        // "app_game-1.0.0.zip".
        packageFiles.push_back(e.uri.substr(e.uri.rfind('/') + 1));
    }
    // The count is checked on the vector because the set below merges duplicates: a package
    // fetched twice would make three entries here and still two names there.
    EXPECT_EQ(packageFiles.size(), 2u);
    EXPECT_EQ(std::set<std::string>(packageFiles.begin(), packageFiles.end()),
              (std::set<std::string>{"app_loader-1.0.0.zip", "app_game-1.0.0.zip"}));
    // The brand images and routes are in the brand's folder; the temporary files are gone.
    EXPECT_EQ(testsupport::readFile(brandDir() / "windows/Launcher_bg.bmp"),
              testsupport::readFile(stage_ / "images/Launcher_bg.bmp"));
    EXPECT_TRUE(fs::exists(brandDir() / "windows/routes.json"));
    EXPECT_FALSE(fs::exists(tmpDir()));

    // What the app loader received.
    std::vector<std::string> args;
    for (const auto& a : record["arguments"].GetArray())
        args.emplace_back(a.GetString());
    // Compared as vectors, so the order of the arguments counts as well as their text.
    EXPECT_EQ(args,
              (std::vector<std::string>{"env=live", "brand=CORVCOM", "clientId=CORVCOM", "lang=en",
                                        "brandName=Corvina", "pathId=CORVCOM", "arch=unified"}));
    const rapidjson::Value& env = record["environment"];
    EXPECT_EQ(member(env, "CV_ENV_LAUNCHER_PATH"), install_.string() + "/");
    EXPECT_EQ(member(env, "CV_ENV_LAUNCHER_VERSION"), LAUNCHER_RECORD_VERSION);
    const std::string rum = member(env, "CV_RUM_CONFIG_JSON");
    EXPECT_NE(rum.find(base() + "/rum/log"), std::string::npos) << rum;
    EXPECT_EQ(rum.find(kRumKey), std::string::npos) << "the record shows the key";
    EXPECT_EQ(member(record, "app_loader_version"), "1.0.0");
    EXPECT_EQ(member(record, "app_game_version"), "1.0.0");
    EXPECT_EQ(member(record, "descriptor_content"), "44/SlateDesktopLauncher.swf");
}

TEST_F(NginxUpdates, UpToDateRunAsksOnlyForDocumentsAndReusesConnections) {
    startNginx();
    publishFirstRelease();
    installLauncher();
    // The first run installs everything and fills the image cache; the second, after the mark, is
    // the one measured.
    runLauncher();
    ASSERT_TRUE(waitForRecord().IsObject());
    const size_t mark = requestMark();
    runLauncher();
    ASSERT_TRUE(waitForRecord().IsObject());

    // A telemetry post left in this list would count as a document and fail the URI check below,
    // since "/rum/log" neither begins with "/portal/" nor ends in ".json".
    std::vector<testsupport::AccessEntry> seen;
    for (const auto& e : requests(mark))
        if (e.uri != "/rum/log")  // the telemetry reporter posts on its own schedule
            seen.push_back(e);
    EXPECT_TRUE(packages(seen).empty());
    std::set<long> connections;
    size_t documents = 0, images = 0;
    for (const auto& e : seen) {
        SCOPED_TRACE(e.uri);
        connections.insert(e.connection);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        if (e.uri.rfind("/cdn/resources/", 0) == 0) {
            // A cached image is asked for conditionally and not sent again.
            EXPECT_TRUE(e.conditional());
            EXPECT_EQ(e.status, 304);
            EXPECT_EQ(e.bytes, 0u);
            ++images;
        } else {
            // The configuration, the routes and the three manifests are small documents the
            // launcher fetches every run.
            EXPECT_TRUE(e.uri.rfind("/portal/", 0) == 0 || endsWith(e.uri, ".json"));
            EXPECT_EQ(e.status, 200);
            ++documents;
        }
    }
    EXPECT_EQ(images, 2u);
    EXPECT_EQ(documents, 5u);
    // At most four requests run at once (the update worker and the three manifest loaders), so
    // a run that keeps its connections needs no more than four, however many requests it makes.
    EXPECT_LE(connections.size(), 4u) << seen.size() << " requests";
    // Seven requests are expected here, two images and five documents. This check still catches a
    // launcher that opens a connection per request when there are few of them: three requests on
    // three connections would pass the limit of four but fail here.
    EXPECT_LT(connections.size(), seen.size());
}

TEST_F(NginxUpdates, PatchesBringBothComponentsToTheNewVersion) {
    startNginx();
    publishFirstRelease();
    installLauncher();
    runLauncher();
    ASSERT_TRUE(waitForRecord().IsObject());
    // Written once 1.0.0 is installed, so the update meets a file that no package brought. The
    // tree comparison below leaves its folder out, and the file is then checked by itself.
    testsupport::writeFile(install_ / "Game/AA.Storage/profile.dat", "the player's progress");
    // Published only after 1.0.0 is installed, so that this run has a version to patch from.
    publish(app_loader, "1.0.1", stageLoader("1.0.1"));
    publish(app_game, "1.0.1", stageGame("1.0.1"));

    const size_t mark = requestMark();
    runLauncher();
    const rapidjson::Document record = waitForRecord();
    ASSERT_TRUE(record.IsObject());
    EXPECT_EQ(installedVersion(app_loader), "1.0.1");
    EXPECT_EQ(installedVersion(app_game), "1.0.1");
    EXPECT_EQ(member(record, "app_game_version"), "1.0.1");
    EXPECT_EQ(filesOf(install_ / "Game", {"app_game_version.json", "AA.Storage"}),
              filesOf(stage_ / "game-1.0.1"));
    EXPECT_EQ(testsupport::readFile(install_ / "Game/AA.Storage/profile.dat"),
              "the player's progress");
    std::set<std::string> downloaded;
    for (const auto& e : packages(requests(mark))) {
        EXPECT_EQ(e.status, 200) << e.uri;
        downloaded.insert(e.uri.substr(e.uri.rfind('/') + 1));
    }
    // A fall back to a full package would add a .zip name to this set and fail the test, even
    // though the installed files would be the same.
    EXPECT_EQ(downloaded, (std::set<std::string>{"app_loader-1.0.0-to-1.0.1.rtp",
                                                 "app_game-1.0.0-to-1.0.1.rtp"}));
}

TEST_F(NginxUpdates, ABrokenPatchOnTheCdnFallsBackToTheFullPackage) {
    startNginx();
    publishFirstRelease();
    installLauncher();
    runLauncher();
    ASSERT_TRUE(waitForRecord().IsObject());
    const tools::ComponentReport next = publish(app_game, "1.0.1", stageGame("1.0.1"));
    // Guards the patches[0] subscripts below.
    ASSERT_EQ(next.patches.size(), 1u);
    // The manifest describes the file the CDN serves, but the patch inside is damaged.
    const fs::path patch = cdnFile(next, next.patches[0].file);
    flipByte(patch);
    // Must follow the flip, so that the manifest carries the checksum of the damaged bytes.
    // Otherwise the download would already fail its checksum, and the failure while applying the
    // patch would not be reached. "1.0.0" selects the patch from that version; an empty string
    // selects the full package.
    describeAgain(next.manifest, "1.0.0", patch);

    const size_t mark = requestMark();
    runLauncher();
    ASSERT_TRUE(waitForRecord().IsObject());
    EXPECT_EQ(installedVersion(app_game), "1.0.1");
    EXPECT_EQ(filesOf(install_ / "Game", {"app_game_version.json"}),
              filesOf(stage_ / "game-1.0.1"));
    // Kept as a list because the order matters: the patch is tried first, then the full package.
    const auto got = packages(requests(mark));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(endsWith(got[0].uri, next.patches[0].file));
    EXPECT_TRUE(endsWith(got[1].uri, next.full.file));
    EXPECT_NE(log().find("Update(app_game) try to full update"), std::string::npos);
}

TEST_F(NginxUpdates, APackageWhoseChecksumDiffersIsRefused) {
    startNginx();
    // The release is published step by step to keep the game's report, which names the package to
    // damage.
    publishPortal();
    publish(Launcher::launcher, LAUNCHER_RECORD_VERSION, stageLauncher());
    publish(app_loader, "1.0.0", stageLoader("1.0.0"));
    const tools::ComponentReport game = publish(app_game, "1.0.0", stageGame("1.0.0"));
    // The manifest is not described again, so it still holds the checksum of the original bytes
    // and the download cannot match it.
    flipByte(cdnFile(game, game.full.file));  // same size, other bytes
    installLauncher();

    const LauncherRun run = runLauncher();
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.stderrText.find("INVALID_FILE"), std::string::npos) << run.stderrText;
    EXPECT_FALSE(loaderStarted());
    EXPECT_EQ(installedVersion(app_game), "(none)");
    // The refusal has to come before unpacking: no game file may appear, and the rejected download
    // must not stay in the temporary folder either.
    EXPECT_FALSE(fs::exists(install_ / "Game/game.ini"));
    EXPECT_FALSE(fs::exists(tmpDir() / game.full.file));
    EXPECT_NE(log().find("checksum mismatch"), std::string::npos);
}

}  // namespace
}  // namespace e2enginx
