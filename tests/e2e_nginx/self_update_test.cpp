// The launcher updates itself from the release and hands over to the new build, which
// finishes the run.
#include "tests/e2e_nginx/nginx_e2e.h"

namespace e2enginx {
namespace {

using Launcher::app_game;
using Launcher::app_loader;

class NginxSelfUpdate : public NginxE2eTest {};

size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

TEST_F(NginxSelfUpdate, TheNextBuildReplacesTheLauncherAndFinishesTheRun) {
    startNginx();
    publishFirstRelease();
    installLauncher();
    const tools::ComponentReport next =
        publish(Launcher::launcher, NEXT_LAUNCHER_RECORD_VERSION,
                stageLauncher(NEXT_LAUNCHER_BUILD_PATH, "launcher-next"));
    ASSERT_EQ(next.patches.size(), 1u);

    const size_t mark = requestMark();
    const LauncherRun run = runLauncher();
    EXPECT_EQ(run.exitCode, 2);
    // The relaunched launcher runs on its own; it starts the app loader.
    const rapidjson::Document record = waitForRecord(0, 60);
    ASSERT_TRUE(record.IsObject()) << run.stderrText;
    ASSERT_TRUE(waitForLauncherExit(60));
    EXPECT_EQ(testsupport::readFile(install_ / "launcher.exe"),
              testsupport::readFile(NEXT_LAUNCHER_BUILD_PATH));
    EXPECT_EQ(installedVersion(app_loader), "1.0.0");
    EXPECT_EQ(installedVersion(app_game), "1.0.0");
    const std::string text = log();
    EXPECT_EQ(occurrences(text, "launcher awake"), 2u);
    EXPECT_EQ(forFile(requests(mark), next.patches[0].file).size(), 1u);

    // The new build finds itself current.
    const size_t again = requestMark();
    runLauncher();
    ASSERT_TRUE(waitForRecord().IsObject());
    EXPECT_TRUE(packages(requests(again)).empty());
    EXPECT_NE(log().find(std::string("Update(launcher) Not need update : current version(") +
                         NEXT_LAUNCHER_RECORD_VERSION + ")"),
              std::string::npos);
}

}  // namespace
}  // namespace e2enginx
