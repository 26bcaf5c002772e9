// Runs that do not end normally: the player closes the window during a large download (the
// next run resumes it), the process is killed during a download on a nearly full disk (the
// next run still has room and completes it), and the process is killed in the middle of a
// full game update (the next run completes it and the player's data survives).
#include "tests/e2e_nginx/nginx_e2e.h"
#include "tests/support/small_disk.h"

namespace e2enginx {
namespace {

using Launcher::app_game;
using Launcher::app_loader;

class NginxInterruptions : public NginxE2eTest {
protected:
    // The window helper: closing the window as a person would, in a run without a display.
    Env closeWindowWhen(const fs::path& trigger) const {
        return {{L"LD_PRELOAD", wide(std::string(DEMO_WINDOW_SHIM_BUILD_PATH))},
                {L"DEMO_CLOSE_WHEN", wide(trigger)},
                // A sanitizer build wants its runtime first; the helper is not instrumented.
                {L"ASAN_OPTIONS", L"verify_asan_link_order=0:detect_leaks=0"}};
    }

    static std::uint64_t sizeOr0(const fs::path& p) {
        std::error_code ec;
        const auto size = fs::file_size(p, ec);
        return ec ? 0 : size;
    }
};

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST_F(NginxInterruptions, ClosingTheWindowCancelsTheDownloadAndTheNextRunResumesIt) {
    startNginx("16m");  // slow enough to close the window in the middle
    publishPortal();
    publish(Launcher::launcher, LAUNCHER_RECORD_VERSION, stageLauncher());
    publish(app_loader, "1.0.0", stageLoader("1.0.0"));
    const tools::ComponentReport game = publish(app_game, "1.0.0", stageGame("1.0.0", 48), true, 1);
    installLauncher();

    const fs::path part = tmpDir() / (game.full.file + ".part");
    const fs::path trigger = root_.path() / "close-now";
    bool closed = false;
    const LauncherRun first = runLauncher(
        [&](platform::ChildProcess&) {
            for (int i = 0; i < 60 * 100 && !closed; ++i) {
                if (sizeOr0(part) >= 8 * kMiB) {
                    testsupport::writeFile(trigger, "");
                    closed = true;
                }
                sleepMs(10);
            }
        },
        closeWindowWhen(trigger));
    ASSERT_TRUE(closed) << "the download never reached 8 MiB";
    EXPECT_EQ(first.exitCode, 2);
    EXPECT_FALSE(loaderStarted());
    EXPECT_EQ(installedVersion(app_game), "(none)");
    const std::uint64_t kept = sizeOr0(part);
    EXPECT_GE(kept, 8 * kMiB);
    EXPECT_LT(kept, game.full.size) << "the download was not cancelled";

    const size_t mark = requestMark();
    runLauncher();
    ASSERT_TRUE(waitForRecord().IsObject());
    EXPECT_EQ(installedVersion(app_game), "1.0.0");
    EXPECT_EQ(filesOf(install_ / "Game", {"app_game_version.json"}),
              filesOf(stage_ / "game-1.0.0"));
    const auto resumed = forFile(requests(mark), game.full.file);
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(resumed[0].status, 206);
    EXPECT_EQ(resumed[0].range, "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(resumed[0].bytes, game.full.size - kept);
}

// The temporary folder on a small disk of its own, with room for the download and its
// unpacking and little more: the bytes a killed run left take part of that room.
TEST_F(NginxInterruptions, AKillDuringADownloadOnANearlyFullDiskIsCompletedByTheNextRun) {
    startNginx("16m");
    publishPortal();
    publish(Launcher::launcher, LAUNCHER_RECORD_VERSION, stageLauncher());
    publish(app_loader, "1.0.0", stageLoader("1.0.0"));
    const tools::ComponentReport game = publish(app_game, "1.0.0", stageGame("1.0.0", 24), true, 1);
    installLauncher();
    testsupport::SmallDisk disk(root_.path() / "home/data/.cvtmp", 2 * game.full.size + kMiB);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason();

    const fs::path part = tmpDir() / (game.full.file + ".part");
    bool killed = false;
    const LauncherRun first = runLauncher([&](platform::ChildProcess& child) {
        for (int i = 0; i < 60 * 100 && !killed; ++i) {
            if (sizeOr0(part) >= game.full.size / 2) {
                child.kill();
                killed = true;
            }
            sleepMs(10);
        }
    });
    ASSERT_TRUE(killed) << "the download never reached half the package";
    EXPECT_FALSE(loaderStarted());
    const std::uint64_t kept = sizeOr0(part);
    ASSERT_GE(kept, game.full.size / 2);
    ASSERT_LT(kept, game.full.size);
    EXPECT_LT(disk.freeBytes(), 2 * game.full.size) << "twice the package no longer fits";

    const size_t mark = requestMark();
    const LauncherRun second = runLauncher();
    EXPECT_EQ(second.stderrText, "");
    ASSERT_TRUE(waitForRecord().IsObject());
    EXPECT_EQ(installedVersion(app_game), "1.0.0");
    EXPECT_EQ(filesOf(install_ / "Game", {"app_game_version.json"}),
              filesOf(stage_ / "game-1.0.0"));
    const auto resumed = forFile(requests(mark), game.full.file);
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(resumed[0].status, 206);
    EXPECT_EQ(resumed[0].range, "bytes=" + std::to_string(kept) + "-");
}

TEST_F(NginxInterruptions, AFullGameUpdateKilledMidwayIsCompletedAndKeepsThePlayersData) {
    startNginx();
    publishPortal();
    publish(Launcher::launcher, LAUNCHER_RECORD_VERSION, stageLauncher());
    publish(app_loader, "1.0.0", stageLoader("1.0.0"));
    publish(app_game, "1.0.0", stageGame("1.0.0"));
    installLauncher();
    runLauncher();
    ASSERT_TRUE(waitForRecord().IsObject());
    const std::map<std::string, std::string> playerData = {{"profile.dat", "level 7, 1200 gold"},
                                                           {"saves/slot1.sav", "saved game"}};
    for (const auto& [name, content] : playerData)
        testsupport::writeFile(install_ / "Game/AA.Storage" / name, content);
    // No patch: the next version comes as a full package, large enough to be caught unpacking.
    publish(app_game, "2.0.0", stageGame("2.0.0", 192, true), false);

    bool killed = false;
    runLauncher([&](platform::ChildProcess& child) {
        for (int i = 0; i < 90 * 1000 && !killed; ++i) {
            std::error_code ec;
            for (auto it = fs::directory_iterator(install_ / "Game/data", ec);
                 !ec && it != fs::directory_iterator(); it.increment(ec)) {
                if (it->path().filename().string().find(".tmp") != std::string::npos) {
                    child.kill();
                    killed = true;
                    break;
                }
            }
            if (!killed)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_TRUE(killed) << "the launcher was not caught unpacking the game";
    EXPECT_NE(installedVersion(app_game), "2.0.0");

    runLauncher();
    ASSERT_TRUE(waitForRecord().IsObject());
    EXPECT_EQ(installedVersion(app_game), "2.0.0");
    EXPECT_EQ(filesOf(install_ / "Game", {"app_game_version.json", "AA.Storage"}),
              filesOf(stage_ / "game-2.0.0"));
    EXPECT_EQ(filesOf(install_ / "Game/AA.Storage"), playerData);
}

}  // namespace
}  // namespace e2enginx
