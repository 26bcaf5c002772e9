// Full game packages whose entries meet the player's data or are written the Windows way,
// through the built launcher: the update completes, the app loader starts, and the player's
// folders, files and links stay where they were.
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/apply_fixtures.h"

namespace e2e {
namespace {

using testsupport::FileTree;
using testsupport::unixFile;
using testsupport::ZipEntrySpec;

constexpr const char kOldRecord[] = R"({"update":{"name":"app_game","version":"1.0.0"}})";

class PackageNames : public E2eTest {
protected:
    // Serves `entries` as the game's full package 2.0.0 (the installed game is 1.0.0), runs
    // the launcher once and checks that the run ended in the app loader's start with the
    // game's record at 2.0.0.
    void updateWith(const std::vector<ZipEntrySpec>& entries) {
        const fs::path made = root_.path() / "package.zip";
        testsupport::writeZip(made, entries);
        const std::string package = testsupport::readFile(made);
        release_.appGame.full = testsupport::ManifestItem::of("app_game-2.0.0.zip", package, "zip");
        release_.packages["/m/2.0.0/app_game-2.0.0.zip"] = package;
        startServer();
        install(launcherDir_);
        testsupport::writeFile(game() / "app_game_version.json", kOldRecord);
        testsupport::writeFile(game() / "game.bin", "installed");
        for (const auto& [path, content] : players_)
            testsupport::writeFile(game() / path, content);

        const RunResult run = this->run(launcherDir_ / "launcher.exe");
        EXPECT_EQ(run.exitCode, 2) << run.stderrText;
        EXPECT_EQ(run.stderrText.find("Fatal error"), std::string::npos) << run.stderrText;
        EXPECT_EQ(waitForRecords(1).size(), 1u) << "the app loader was started";
        const std::string record = testsupport::readFile(game() / "app_game_version.json");
        EXPECT_NE(record.find("\"2.0.0\""), std::string::npos) << record;
    }
    fs::path game() const { return launcherDir_ / "Game"; }

    FileTree players_ = {{"AA.Storage/save.dat", "player save"},
                         {"windows/settings.ini", "player settings"},
                         {".rum/id", "player id"}};
};

TEST_F(PackageNames, EntriesNamedLikeKeptEntriesNeverReplaceThePlayersFolders) {
    updateWith({unixFile("game.bin", "new"), unixFile("AA.Storage", "a file over the saves"),
                testsupport::unixLink("windows", "game.bin"), unixFile(".rum/defaults", "d"),
                unixFile("windows/settings.ini", "package settings")});
    const FileTree tree = testsupport::readTree(game());
    EXPECT_EQ(tree.at("game.bin"), "new");
    EXPECT_EQ(tree.at("AA.Storage/save.dat"), "player save");
    EXPECT_EQ(tree.at(".rum/id"), "player id");
    EXPECT_EQ(tree.at(".rum/defaults"), "d") << "package files join a kept folder";
    EXPECT_EQ(tree.at("windows/settings.ini"), "package settings")
        << "and overwrite a file of the same path in it";
    EXPECT_FALSE(fs::is_symlink(game() / "windows"));
    const std::string log = logOf(launcherDir_);
    EXPECT_NE(log.find("skip " + (game() / "AA.Storage").string() + " : the player's folder stays"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("skip " + (game() / "windows").string() + " : the player's folder stays"),
              std::string::npos)
        << log;
}

// "AA.Storage" is the player's link to a folder elsewhere; the package ships files below it.
TEST_F(PackageNames, AKeptEntryThatIsALinkOutsideIsNeitherFollowedNorRemoved) {
    SKIP_WITHOUT_SYMLINKS();
    const fs::path elsewhere = root_.path() / "elsewhere";
    testsupport::writeFile(elsewhere / "save.dat", "player save");
    players_ = {};
    fs::create_directories(game());
    fs::create_directory_symlink(elsewhere, game() / "AA.Storage");
    updateWith({unixFile("game.bin", "new"), unixFile("AA.Storage/defaults.cfg", "d"),
                unixFile("data/level.txt", "level")});
    EXPECT_TRUE(fs::is_symlink(game() / "AA.Storage"));
    EXPECT_EQ(fs::read_symlink(game() / "AA.Storage"), elsewhere);
    EXPECT_EQ(testsupport::readTree(elsewhere), (FileTree{{"save.dat", "player save"}}));
    const FileTree tree = testsupport::readTree(game());
    EXPECT_EQ(tree.at("game.bin"), "new");
    EXPECT_EQ(tree.at("data/level.txt"), "level");
    EXPECT_NE(logOf(launcherDir_)
                  .find("skip " + (game() / "AA.Storage" / "defaults.cfg").string() +
                        " : it passes through the link " + (game() / "AA.Storage").string()),
              std::string::npos);

    // The next run finds the game current and the link still in place.
    const RunResult again = run(launcherDir_ / "launcher.exe");
    EXPECT_EQ(again.exitCode, 2) << again.stderrText;
    EXPECT_EQ(waitForRecords(2).size(), 2u);
    EXPECT_EQ(server_.count("/cdn/m/2.0.0/app_game-2.0.0.zip"), 1u) << "downloaded once";
    EXPECT_TRUE(fs::is_symlink(game() / "AA.Storage"));
}

// Some Windows tools write "\" between the levels of a name.
TEST_F(PackageNames, BackslashesSeparateLevelsOfEntryNames) {
    updateWith({unixFile("game.bin", "new"), unixFile("data\\assets.pak", "assets"),
                unixFile("docs\\readme.txt", "readme"), unixFile("docs/other.txt", "other")});
    const FileTree tree = testsupport::readTree(game());
    EXPECT_EQ(tree, (FileTree{{"game.bin", "new"},
                              {"data/assets.pak", "assets"},
                              {"docs/readme.txt", "readme"},
                              {"docs/other.txt", "other"},
                              {"app_game_version.json", tree.at("app_game_version.json")},
                              {"AA.Storage/save.dat", "player save"},
                              {"windows/settings.ini", "player settings"},
                              {".rum/id", "player id"}}));
}

}  // namespace
}  // namespace e2e
