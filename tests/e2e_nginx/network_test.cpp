// The network around the release: a CDN endpoint that refuses connections, an unreachable
// portal, and telemetry delivered to a collector.
#include "tests/e2e_nginx/nginx_e2e.h"
#include "tests/telemetry/collector.h"

namespace e2enginx {
namespace {

using Launcher::app_game;
using Launcher::app_loader;

// Runs the installed launcher against a local nginx and a release whose portal names, as each test
// chooses, addresses that refuse connections or a telemetry collector. nginx starts first because
// base() asks the server object for its address; the portal and the components are published next,
// then the launcher is installed and run. The outcome is read from the app loader's record, the
// installed version files, the launcher's log and exit code, nginx's access log and the
// collector's posts.
class NginxNetwork : public NginxE2eTest {
protected:
    // Has to run before installLauncher, which copies the folder that stageLauncher fills here.
    void publishComponents() {
        publish(Launcher::launcher, LAUNCHER_RECORD_VERSION, stageLauncher());
        publish(app_loader, "1.0.0", stageLoader("1.0.0"));
        publish(app_game, "1.0.0", stageGame("1.0.0"));
    }
};

TEST_F(NginxNetwork, TheSecondCdnServesWhenTheFirstRefusesConnections) {
    startNginx();
    const std::string down =
        "http://127.0.0.1:" + std::to_string(testsupport::refusedLoopbackPort());
    // A list given here replaces the default entirely, so nginx's own CDN has to be named again
    // after the dead one.
    publishPortal({.cdns = {down + "/cdn", base() + "/cdn"}});
    publishComponents();
    installLauncher();
    runLauncher();
    ASSERT_TRUE(waitForRecord().IsObject());
    EXPECT_EQ(installedVersion(app_game), "1.0.0");
    EXPECT_EQ(installedVersion(app_loader), "1.0.0");
    const std::string text = log();
    EXPECT_NE(text.find("try to download url : " + down +
                        "/cdn/prod/global/updates/slate/app/game/app_game.json"),
              std::string::npos);
    // A repeated or resumed download of the package would show up as a second entry in the access
    // log.
    EXPECT_EQ(forFile(requests(), "app_game-1.0.0.zip").size(), 1u);
}

TEST_F(NginxNetwork, AnUnreachablePortalLeavesTheCachedConfigurationInForce) {
    startNginx();
    const std::string down =
        "http://127.0.0.1:" + std::to_string(testsupport::refusedLoopbackPort());
    // Only the portal is dead: the empty CDN list makes publishPortal fall back to nginx's CDN, so
    // the components can still be installed.
    publishPortal({.portals = {down + "/portal"}});
    publishComponents();
    installLauncher();
    const fs::path cached = install_ / "storage/.config/url_config.json";
    // Read after installLauncher wrote the file and before the run, so that the comparison below
    // covers every byte the launcher could have changed.
    const std::string before = testsupport::readFile(cached);

    runLauncher();
    ASSERT_TRUE(waitForRecord().IsObject());
    EXPECT_EQ(installedVersion(app_game), "1.0.0");
    EXPECT_EQ(testsupport::readFile(cached), before);
    EXPECT_NE(log().find("fail to download config"), std::string::npos);
    // Searching from position 0 backwards can only match at the start, so a result of 0 means the
    // URI begins with /portal/. nginx would log such a request if the launcher had found its way
    // to the default portal address.
    for (const auto& e : requests())
        EXPECT_NE(e.uri.rfind("/portal/", 0), 0u) << e.uri;
}

TEST_F(NginxNetwork, NoReachableSourceTellsThePlayerWhatHappenedInTheBrandsLanguage) {
    startNginx();
    const std::string down =
        "http://127.0.0.1:" + std::to_string(testsupport::refusedLoopbackPort());
    publishPortal({.portals = {down + "/portal"}, .cdns = {down + "/cdn"}});
    publishComponents();
    installLauncher();
    struct Case {
        const char* ini;  // "launcher.ini" beside the launcher; null: none
        // Compared as the beginning of the message after "Error: ", so the German text may stop
        // after its first sentence.
        const char* text;
    } cases[] = {
        {nullptr,
         "Fatal error FAIL_TO_DOWNLOAD_CONFIG\nThe update server could not be reached. Please "
         "check the internet connection and try again later.\n"},
        {"[config]\nlanguage=de\n",
         "Fatal error FAIL_TO_DOWNLOAD_CONFIG\nDer Update-Server ist nicht erreichbar."},
    };
    // The order matters: the installation is shared and launcher.ini stays once written, so the
    // case without the file has to come first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "no launcher.ini");
        if (c.ini)
            testsupport::writeFile(install_ / "launcher.ini", c.ini);
        const LauncherRun run = runLauncher();
        EXPECT_EQ(run.exitCode, 2);
        // Looks for the record of the latest run; runLauncher counts up and gives each run its own
        // record file, so the first case cannot answer for the second.
        EXPECT_FALSE(loaderStarted());
        EXPECT_EQ(run.stderrText.rfind(std::string("Error: ") + c.text, 0), 0u) << run.stderrText;
        // The log keeps what was tried.
        EXPECT_NE(log().find("fail to download config(7, 0) " + down + "/cdn/"), std::string::npos);
    }
}

TEST_F(NginxNetwork, TelemetryReachesTheCollectorWithTheCommonFields) {
    // Started before the portal is published, because its address goes into the release as the
    // telemetry URL.
    telemetrytest::Collector collector;
    startNginx();
    publishPortal({.rumUrl = collector.url()});
    publishComponents();
    installLauncher();
    runLauncher();
    ASSERT_TRUE(waitForRecord().IsObject());
    // The app loader's record can exist while the launcher is still ending. Waiting for the
    // instance lock to come free keeps the posts from being read before launcher.exit had a chance
    // to be sent.
    ASSERT_TRUE(waitForLauncherExit(30));
    ASSERT_TRUE(collector.waitForPosts(1));

    std::map<std::string, std::string> byName;  // compact event text by name
    for (const telemetrytest::Post& post : collector.posts()) {
        EXPECT_TRUE(post.headerBytesOk);
        EXPECT_TRUE(post.wellFormed) << post.text;
        EXPECT_EQ(post.apiKey, kRumKey);
        rapidjson::Document events;
        // A post carries events separated by commas without an enclosing array: {a},{b} becomes
        // [{a},{b}], and a single event becomes an array of one.
        events.Parse(("[" + post.text + "]").c_str());
        if (events.HasParseError())
            continue;
        for (const auto& e : events.GetArray()) {
            rapidjson::StringBuffer out;
            rapidjson::Writer<rapidjson::StringBuffer> writer(out);
            e.Accept(writer);
            // Kept as text because the parsed document ends with this iteration. emplace keeps the
            // first event of a name and ignores later ones.
            byName.emplace(e["LogName"].GetString(), out.GetString());
        }
    }
    for (const char* name : {"launcher.start", "launcher.exit"}) {
        SCOPED_TRACE(name);
        // Ends the test if the event never came; otherwise byName[name] would insert an empty text
        // and the lookups below would work on a document without members. The read of
        // launcher.exit after the loop relies on this too.
        ASSERT_TRUE(byName.count(name));
        rapidjson::Document e;
        e.Parse(byName[name].c_str());
        for (const auto& [field, value] :
             std::map<std::string, std::string>{{"LogSource", "TBX.launcher"},
                                                {"GameCode", "AA"},
                                                {"OS", "WIN"},
                                                {"ClientId", "CORVCOM"},
                                                {"BrandID", "CORVCOM"},
                                                {"ServerZone", "live"}}) {
            // Fatal as well, since rapidjson does not allow operator[] to be used for a member
            // that is missing.
            ASSERT_TRUE(e.HasMember(field.c_str())) << field;
            EXPECT_EQ(std::string(e[field.c_str()].GetString()), value) << field;
        }
        EXPECT_TRUE(e.HasMember("CIBuildVersion"));
    }
    rapidjson::Document exit;
    exit.Parse(byName["launcher.exit"].c_str());
    EXPECT_EQ(std::string(exit["~"]["s@result"].GetString()), "SUCCESS");
    EXPECT_EQ(std::string(exit["~"]["s@version_app_game"].GetString()), "1.0.0");
}

}  // namespace
}  // namespace e2enginx
