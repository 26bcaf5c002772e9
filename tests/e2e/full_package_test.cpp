// A full game package that cannot be installed, through the built launcher: the run fails,
// and the installed game, its record and the player's data stay exactly as they were.
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/apply_fixtures.h"

namespace e2e {
namespace {

using testsupport::FileTree;

class FullPackage : public E2eTest {};

TEST_F(FullPackage, ARefusedPackageLeavesTheInstalledGameAsItWas) {
    const fs::path made = root_.path() / "hostile.zip";
    testsupport::writeZip(made, {testsupport::unixFile("game.bin", "new"),
                                 testsupport::unixFile("../../escaped.txt", "out")});
    const std::string package = testsupport::readFile(made);
    release_.appGame.full = testsupport::ManifestItem::of("app_game-2.0.0.zip", package, "zip");
    release_.packages["/m/2.0.0/app_game-2.0.0.zip"] = package;
    startServer();
    install(launcherDir_);
    const fs::path game = launcherDir_ / "Game";
    testsupport::writeTree(
        game, {{"app_game_version.json", R"({"update":{"name":"app_game","version":"1.0.0"}})"},
               {"game.bin", "installed"},
               {"data/level.txt", "level"},
               {"AA.Storage/save.dat", "player save"}});
    const FileTree before = testsupport::readTree(game);

    const RunResult run = this->run(launcherDir_ / "launcher.exe");
    EXPECT_EQ(run.exitCode, 2) << "the window ran";
    EXPECT_NE(run.stderrText.find("FAIL_TO_UNZIP"), std::string::npos) << run.stderrText;
    EXPECT_TRUE(waitForRequests("/cdn/m/2.0.0/app_game-2.0.0.zip", 1)) << "it was downloaded";
    EXPECT_EQ(testsupport::readTree(game), before);
    EXPECT_FALSE(fs::exists(root_.path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(launcherDir_ / "escaped.txt"));
    EXPECT_TRUE(records().empty()) << "no app loader after a failure";
}

}  // namespace
}  // namespace e2e
