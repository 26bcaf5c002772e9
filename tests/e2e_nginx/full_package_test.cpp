// Full game packages through the built launcher: a package that cannot be installed leaves
// the installed game as it was, and a game on a file system of its own (a small tmpfs, apart
// from the application data and its temporary folder) is updated in place with the player's
// data, its space counted with what the clean-up frees.
#include <cstdlib>

#include "tests/e2e_nginx/nginx_e2e.h"
#include "tests/support/apply_fixtures.h"

namespace e2enginx {
namespace {

using Launcher::app_game;
using Launcher::app_loader;

const std::map<std::string, std::string> kPlayerData = {{"profile.dat", "level 7, 1200 gold"},
                                                        {"saves/slot1.sav", "saved game"}};

class NginxFullPackages : public NginxE2eTest {
protected:
    // The first release installed by a first run, and the player's data written.
    void installFirstRelease(int packMib = 2) {
        startNginx();
        publishPortal();
        publish(Launcher::launcher, LAUNCHER_RECORD_VERSION, stageLauncher());
        publish(app_loader, "1.0.0", stageLoader("1.0.0"));
        publish(app_game, "1.0.0", stageGame("1.0.0", packMib));
        installLauncher();
        runLauncher();
        ASSERT_TRUE(waitForRecord().IsObject());
        for (const auto& [name, content] : kPlayerData)
            testsupport::writeFile(install_ / "Game/AA.Storage" / name, content);
    }
    std::map<std::string, std::string> gameFiles() const {
        return filesOf(install_ / "Game", {"app_game_version.json", "AA.Storage"});
    }
};

TEST_F(NginxFullPackages, ARefusedFullPackageLeavesTheGamePlayable) {
    installFirstRelease();
    const auto installed = gameFiles();
    ASSERT_EQ(installed, filesOf(stage_ / "game-1.0.0"));
    // The next version comes as a full package only, and the CDN serves a hostile one.
    const tools::ComponentReport next = publish(app_game, "2.0.0", stageGame("2.0.0"), false);
    const fs::path package = cdnFile(next, next.full.file);
    const std::string good = testsupport::readFile(package);
    testsupport::writeZip(package, {testsupport::unixFile("game.ini", "[game]\nversion=evil\n"),
                                    testsupport::unixFile("../escaped.txt", "out")});
    describeAgain(next.manifest, "", package);

    runLauncher();
    EXPECT_EQ(installedVersion(app_game), "1.0.0");
    EXPECT_EQ(gameFiles(), installed) << "the installed game was touched";
    EXPECT_EQ(filesOf(install_ / "Game/AA.Storage"), kPlayerData);
    EXPECT_FALSE(fs::exists(install_ / "escaped.txt"));
    EXPECT_NE(log().find("FAIL_TO_UNZIP"), std::string::npos);

    // Once the CDN serves the real package, the next run installs it.
    testsupport::writeFile(package, good);
    describeAgain(next.manifest, "", package);
    runLauncher();
    ASSERT_TRUE(waitForRecord().IsObject());
    EXPECT_EQ(installedVersion(app_game), "2.0.0");
    EXPECT_EQ(gameFiles(), filesOf(stage_ / "game-2.0.0"));
    EXPECT_EQ(filesOf(install_ / "Game/AA.Storage"), kPlayerData);
}

// Mounts a tmpfs of `mib` MiB at `dir` and unmounts it at the end of the test.
class TmpfsMount {
public:
    TmpfsMount(const fs::path& dir, int mib) : dir_(dir) {
        fs::create_directories(dir);
        const std::string command = "mount -t tmpfs -o size=" + std::to_string(mib) +
                                    "m launcher-test '" + dir.string() + "' 2>/dev/null";
        mounted_ = std::system(command.c_str()) == 0;
    }
    ~TmpfsMount() {
        if (mounted_)
            std::system(("umount '" + dir_.string() + "'").c_str());
    }
    bool mounted() const { return mounted_; }

private:
    fs::path dir_;
    bool mounted_ = false;
};

TEST_F(NginxFullPackages, AFullUpdateWithTheGameOnAnotherFileSystem) {
    // 24 MiB of incompressible assets per version, 100 MiB of margin: 140 MiB hold the new
    // version only when what the old one occupies counts as freed.
    TmpfsMount game(install_ / "Game", 140);
    if (!game.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root (or CAP_SYS_ADMIN); this run has neither";
    installFirstRelease(24);
    const tools::ComponentReport next = publish(app_game, "2.0.0", stageGame("2.0.0", 24), false);
    ASSERT_FALSE(next.full.file.empty());

    runLauncher();
    ASSERT_TRUE(waitForRecord().IsObject());
    EXPECT_EQ(installedVersion(app_game), "2.0.0");
    EXPECT_EQ(gameFiles(), filesOf(stage_ / "game-2.0.0"));
    EXPECT_EQ(filesOf(install_ / "Game/AA.Storage"), kPlayerData);
    EXPECT_EQ(log().find("NOT_ENOUGH_DISK_FREE_SPACE"), std::string::npos);
}

}  // namespace
}  // namespace e2enginx
