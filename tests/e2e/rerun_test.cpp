// A player who cannot write a folder of the installation: the launcher relaunches itself, asks
// once for elevation, and never loops. Runs the launcher as an ordinary user (nobody) through
// setpriv, so it needs root to set up; skipped otherwise.
#include <cstdlib>

#include "platform/process.h"
#include "platform/system.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/fixture_release.h"

namespace e2e {
namespace {

using testsupport::readFile;
using testsupport::writeFile;

constexpr const char kSetpriv[] = "/usr/bin/setpriv";
constexpr int kNobody = 65534;

class Rerun : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        if (!platform::isProcessElevated() || !fs::exists(kSetpriv))
            GTEST_SKIP() << "running the launcher as another user needs root and setpriv";
    }
    // Everything belongs to the player but `rootOwned`. The elevation helper only records
    // that it was asked.
    void handToThePlayer(const std::vector<fs::path>& rootOwned) {
        const fs::path helperDir = root_.path() / "helper";
        fs::create_directories(helperDir);
        writeFile(helperDir / "pkexec",
                  "#!/bin/sh\necho \"$@\" >> '" + helperRecord().string() + "'\n");
        std::string keep = "'" + helperDir.string() + "'";
        for (const fs::path& p : rootOwned)
            keep += " '" + p.string() + "'";
        ASSERT_EQ(shell("chown -R " + std::to_string(kNobody) + ":" + std::to_string(kNobody) +
                        " '" + root_.path().string() + "' && chmod 0755 '" + root_.path().string() +
                        "' && chown -R 0:0 " + keep + " && chmod 0755 '" +
                        (helperDir / "pkexec").string() + "'"),
                  0);
        // The player's own runtime folder; the test's stays its own.
        const fs::path playerRuntime = root_.path() / "player-run";
        fs::create_directories(playerRuntime);
        fs::permissions(playerRuntime, fs::perms::owner_all);
        ASSERT_EQ(shell("chown " + std::to_string(kNobody) + " '" + playerRuntime.string() +
                        "' && chown 0:0 '" + runtimeDir_.string() + "'"),
                  0);
        playerEnv_ = {{L"PATH", wide(helperDir) + L":/usr/bin:/bin"},
                      {L"XDG_RUNTIME_DIR", wide(playerRuntime)}};
    }
    // The game at a newer version, which needs Game/ written.
    void offerANewerGame() {
        const std::string zip = testsupport::zipPackage({{"game.bin", "new game"}});
        release_.appGame.version = "2.1.0";
        release_.appGame.full = testsupport::ManifestItem::of("game.zip", zip, "zip");
        release_.packages["/m/2.1.0/game.zip"] = zip;
    }
    void installWithAnOlderGame() {
        install(launcherDir_);
        writeFile(launcherDir_ / "Game" / "app_game_version.json",
                  R"({"update":{"name":"app_game","version":"2.0.0"}})");
    }
    static int shell(const std::string& command) { return std::system(command.c_str()); }
    static std::wstring wide(const fs::path& p) { return p.wstring(); }

    // The launcher started by the player, as the player.
    RunResult runAsPlayer(const std::vector<std::wstring>& launcherArgs = {}) {
        std::vector<std::wstring> args = {L"--reuid=65534", L"--regid=65534", L"--clear-groups",
                                          wide(launcherDir_ / "launcher.exe")};
        args.insert(args.end(), launcherArgs.begin(), launcherArgs.end());
        return run(kSetpriv, args, playerEnv_);
    }
    // Waits (bounded) until `check` holds.
    template <typename F>
    static bool waitFor(F check, int seconds = 30) {
        for (int i = 0; i < seconds * 50; ++i) {
            if (check())
                return true;
            platform::sleepMs(20);
        }
        return false;
    }
    fs::path helperRecord() const { return root_.path() / "pkexec.txt"; }

    Env playerEnv_;
};

// The launcher in a folder the player cannot write, with a newer launcher on offer: the
// player's launcher asks for elevation, the elevated one replaces the launcher and starts
// the new one, still elevated, which starts the app loader.
TEST_F(Rerun, TheElevatedRelaunchUpdatesTheLauncherAndRelaunchesOnceMore) {
    release_.launcher.version = "0.0.0.261";
    const std::string package = launcherPackage(E2E_LAUNCHER_NEXT);
    release_.launcher.full = testsupport::ManifestItem::of("launcher.zip", package, "zip");
    release_.packages["/m/0.0.0.261/launcher.zip"] = package;
    startServer();
    install(launcherDir_);
    handToThePlayer({launcherDir_});

    const RunResult player = runAsPlayer();
    EXPECT_EQ(player.exitCode, 2);
    EXPECT_EQ(player.stderrText, "");
    ASSERT_TRUE(waitFor([&] { return fs::exists(helperRecord()); }));
    const std::string asked = readFile(helperRecord());
    EXPECT_EQ(asked, (launcherDir_ / "launcher.exe").string() + " rerun_elevated\n");
    // What the system's prompt would start once the player agreed: the same program, elevated.
    const RunResult elevated = run(launcherDir_ / "launcher.exe", {L"rerun_elevated"}, playerEnv_);
    EXPECT_EQ(elevated.exitCode, 2);
    EXPECT_EQ(elevated.stderrText, "") << "no fatal message";

    const std::vector<StubRecord> starts = waitForRecords(1);
    ASSERT_EQ(starts.size(), 1u) << logOf(launcherDir_);
    EXPECT_EQ(exitResults(3), (std::vector<std::string>{"RESTART", "RESTART", "SUCCESS"}));
    EXPECT_EQ(readFile(launcherDir_ / "launcher.exe"), readFile(E2E_LAUNCHER_NEXT));
    const std::string log = logOf(launcherDir_);
    EXPECT_NE(log.find("runProcess : launcher.exe  rerun_elevated_2"), std::string::npos) << log;
    EXPECT_EQ(readFile(helperRecord()), asked) << "one elevation prompt";
    EXPECT_EQ(server_.count("/cdn/m/0.0.0.261/launcher.zip"), 1u);
}

TEST_F(Rerun, OneRelaunchThenOneElevationPromptAndNoLoop) {
    offerANewerGame();
    startServer();
    installWithAnOlderGame();
    handToThePlayer({launcherDir_ / "Game"});
    const RunResult first = runAsPlayer();
    EXPECT_EQ(first.exitCode, 2);
    EXPECT_EQ(first.stderrText, "") << "a restart is no failure";

    // The relaunch met the same folder and asked for the right to write it.
    ASSERT_TRUE(waitFor([&] { return fs::exists(helperRecord()); })) << logOf(launcherDir_);
    ASSERT_TRUE(waitFor([&] {
        return logOf(launcherDir_).find("setPatchResult NEED_RERUN", 0) != std::string::npos &&
               server_.count(kPortalConfigPath) >= 2;
    }));
    // Time enough for a third launcher to show up if one were started.
    platform::sleepMs(1500);
    EXPECT_EQ(server_.count(kPortalConfigPath), 2u) << "the player's start and one relaunch";
    EXPECT_EQ(readFile(helperRecord()),
              (launcherDir_ / "launcher.exe").string() + " rerun_elevated_2\n");
    const std::string log = logOf(launcherDir_);
    EXPECT_NE(log.find("runProcess : launcher.exe  rerun"), std::string::npos);
    EXPECT_NE(log.find("rerun cannot write " + (launcherDir_ / "Game").string() + "/"),
              std::string::npos);
    EXPECT_TRUE(records().empty()) << "no app loader with an old game";
    EXPECT_FALSE(fs::exists(launcherDir_ / "Game" / "game.bin"));
}

TEST_F(Rerun, TheElevatedRelaunchThatStillCannotWriteEndsNamingTheFolder) {
    offerANewerGame();
    startServer();
    installWithAnOlderGame();
    handToThePlayer({launcherDir_ / "Game"});
    const RunResult elevated = runAsPlayer({L"rerun_elevated"});
    EXPECT_EQ(elevated.exitCode, 2);
    const std::string expected =
        "Error: Fatal error NEED_RERUN\nThe launcher cannot write to "
        "the folder " +
        (launcherDir_ / "Game").string() + "/\n";
    EXPECT_EQ(elevated.stderrText.rfind(expected, 0), 0u) << elevated.stderrText;
    EXPECT_FALSE(fs::exists(helperRecord())) << "no second elevation";
    platform::sleepMs(1000);
    EXPECT_EQ(server_.count(kPortalConfigPath), 1u) << "no relaunch";
    EXPECT_NE(collector_.waitForEvent("launcher.exit").find(R"("s@result":"NEED_RERUN")"),
              std::string::npos);
}

// The player's storage folder is read-only: the app loader's new version could never be
// recorded, so the launcher says so, naming the folder, and downloads nothing, run after run.
class ReadOnlyStorage : public Rerun {};

TEST_F(ReadOnlyStorage, AVersionRecordThatCannotBeSavedIsNamedAndNothingIsDownloaded) {
    const std::string zip = testsupport::zipPackage({{"ROviv.exe", "new loader"}});
    release_.appLoader.version = "1.0.1";
    release_.appLoader.full = testsupport::ManifestItem::of("loader.zip", zip, "zip");
    release_.packages["/m/1.0.1/loader.zip"] = zip;
    startServer();
    install(launcherDir_);
    writeFile(launcherDir_ / "storage" / "app_loader_version.json",
              R"({"update":{"name":"app_loader","version":"1.0.0"}})");
    handToThePlayer({});
    fs::permissions(launcherDir_ / "storage",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);

    const std::string expected =
        "Error: Fatal error FAIL_TO_WRITE_FILE\nThe launcher cannot "
        "save its version record in the folder " +
        (launcherDir_ / "storage").string() + "/\n";
    for (int run = 0; run < 2; ++run) {
        const RunResult r = runAsPlayer();
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.stderrText.rfind(expected, 0), 0u) << r.stderrText;
    }
    EXPECT_EQ(server_.count("/cdn/m/1.0.1/loader.zip"), 0u) << "nothing it could not record";
    EXPECT_EQ(readFile(launcherDir_ / "storage" / "app_loader_version.json"),
              R"({"update":{"name":"app_loader","version":"1.0.0"}})");
    EXPECT_TRUE(records().empty());
}

}  // namespace
}  // namespace e2e
