// A good run: everything is current, the app loader is started with its parameters and
// environment, and the launcher ends with exit code 2.
#include <rapidjson/document.h>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using testsupport::writeFile;

// Runs the launcher on a current installation and compares what comes out on each side: the stub
// app loader's record, the launcher's log, the collector's events and the server's request counts.
// Server and installation must be ready before the run; records and events come from other
// processes or threads, so they are waited for. The second case runs twice over one installation,
// so its records add up.
class GoodRun : public E2eTest {};

// Compared as a whole vector, so the order counts as well as the content.
const std::vector<std::string> kLoaderArgs = {
    "env=live",          "brand=CORVCOM",  "clientId=CORVCOM", "lang=en",
    "brandName=Corvina", "pathId=CORVCOM", "arch=unified",
};

TEST_F(GoodRun, StartsTheAppLoaderWithItsParametersAndEnvironment) {
    startServer();
    install(launcherDir_);
    const RunResult run = this->run(launcherDir_ / "launcher.exe");
    EXPECT_EQ(run.exitCode, 2) << run.stderrText;
    EXPECT_EQ(run.stderrText, "") << "no message for the player";

    const std::vector<StubRecord> starts = waitForRecords(1);
    // The wait is bounded and may come back empty, in which case starts[0] would be out of range.
    ASSERT_EQ(starts.size(), 1u);
    const StubRecord& loader = starts[0];
    EXPECT_EQ(loader.args, kLoaderArgs);
    EXPECT_EQ(loader.cwd, fs::canonical(launcherDir_ / "Loader").string());

    const std::string dir = launcherDir_.string() + "/";
    const std::pair<const char*, std::string> expected[] = {
        {"CV_ENV_env", "live"},
        {"CV_ENV_brand", "CORVCOM"},
        {"CV_ENV_clientId", "CORVCOM"},
        {"CV_ENV_lang", "en"},
        {"CV_ENV_brandName", "Corvina"},
        {"CV_ENV_pathId", "CORVCOM"},
        {"CV_ENV_arch", "unified"},
        {"CV_ENV_LAUNCHER_PATH", dir},
        {"CV_ENV_LAUNCHER_VERSION", "0.0.0.260"},
        // Empty configuration values and variables never set are absent, whatever the
        // launcher inherited.
        {"CV_ENV_tags", "<unset>"},
        {"CV_ENV_siteId", "<unset>"},
        {"CV_ENV_IS_NEW_INSTALLED", "<unset>"},
    };
    // envOr gives "<unset>" only for an absent name, so a variable set to the empty string fails
    // the rows that expect absence.
    for (const auto& [name, value] : expected)
        EXPECT_EQ(loader.envOr(name), value) << name;
    // 36 is the length of a UUID as text, 32 hex digits and 4 hyphens.
    EXPECT_EQ(loader.envOr("CV_RUM_UUID").size(), 36u) << loader.envOr("CV_RUM_UUID");
    EXPECT_EQ(loader.envOr("CV_RUM_PUID").size(), 24u) << loader.envOr("CV_RUM_PUID");

    rapidjson::Document rum;
    const std::string rumText = loader.envOr("CV_RUM_CONFIG_JSON");
    rum.Parse(rumText.c_str());
    ASSERT_TRUE(rum.IsObject()) << rumText;
    EXPECT_STREQ(rum["key"].GetString(), kCollectorKey) << "the app loader gets the key";
    EXPECT_STREQ(rum["url"].GetString(), collector_.url().c_str());
    // The log never shows it.
    const std::string log = logOf(launcherDir_);
    EXPECT_EQ(log.find(kCollectorKey), std::string::npos);
    // An empty or missing log would pass the check above by itself; this entry proves that the
    // variable was logged, just without the key.
    EXPECT_NE(log.find("runApp ENV CV_RUM_CONFIG_JSON="), std::string::npos);

    // The run was reported, the exit at once with its result.
    const std::string start = collector_.waitForEvent("launcher.start");
    EXPECT_NE(start.find(R"("s@RunFilePath":")" + dir + "\""), std::string::npos) << start;
    const std::string exit = collector_.waitForEvent("launcher.exit");
    EXPECT_NE(exit.find(R"("s@result":"SUCCESS")"), std::string::npos) << exit;
    EXPECT_NE(exit.find(R"("s@version_app_loader":"1.0.0")"), std::string::npos) << exit;
    EXPECT_NE(exit.find(R"("s@version_app_game":"2.0.0")"), std::string::npos) << exit;
    // Ties both sides together: the exit event carries the same PUID the app loader was given.
    EXPECT_NE(exit.find(R"("$PUID":")" + loader.envOr("CV_RUM_PUID") + "\""), std::string::npos)
        << exit;
    // Every update step ran: the fresh configuration and the three manifests.
    EXPECT_EQ(server_.count(kPortalConfigPath), 1u);
    EXPECT_EQ(server_.count(kRoutesPath), 1u);
    for (const char* manifest :
         {"/cdn/m/launcher.json", "/cdn/m/app_loader.json", "/cdn/m/app_game.json"})
        EXPECT_EQ(server_.count(manifest), 1u) << manifest;
}

TEST_F(GoodRun, TheInstallerMarkerReachesTheAppLoaderOnlyAsTheTwoBytesOk) {
    startServer();
    install(launcherDir_);
    const fs::path marker =
        configHome_ / "hkcu" / "Software" / "Varnell" / "CORVCOM" / "CORVCOM" / "new_installed";
    fs::create_directories(marker.parent_path());

    // The explicit length 3 keeps the NUL byte in the file; built from the plain literal, the
    // string would end at "ok" and both halves of the test would write the same bytes.
    writeFile(marker, std::string("ok\0", 3));
    EXPECT_EQ(run(launcherDir_ / "launcher.exe").exitCode, 2);
    ASSERT_EQ(waitForRecords(1).size(), 1u);
    EXPECT_FALSE(records()[0].hasEnv("CV_ENV_IS_NEW_INSTALLED"));

    writeFile(marker, "ok");
    EXPECT_EQ(run(launcherDir_ / "launcher.exe").exitCode, 2);
    // Records of both runs pile up, oldest first, so the second start is at index 1.
    ASSERT_EQ(waitForRecords(2).size(), 2u);
    EXPECT_EQ(records()[1].envOr("CV_ENV_IS_NEW_INSTALLED"), "yes");
}

}  // namespace
}  // namespace e2e
