// A full game update killed after the game directory was cleaned, while the package is being
// unpacked: the player's data never left the directory, and the next run completes the update.
// The test binary runs itself as the killed process.
#include <chrono>
#include <thread>

#include "core/strings.h"
#include "platform/child_process.h"
#include "platform/env.h"
#include "platform/system.h"
#include "tests/update/update_fixture.h"
#include "win/run_stages.h"

namespace updatetest {
namespace {

using namespace Launcher;
using testsupport::CdnServer;
using testsupport::Manifest;
using testsupport::ManifestItem;
using testsupport::merged;

// Set for the child: the installation it updates and the CDN it uses.
constexpr char kChildBaseVariable[] = "LAUNCHER_TEST_UPDATE_CHILD_BASE";
constexpr char kChildCdnVariable[] = "LAUNCHER_TEST_UPDATE_CHILD_CDN";
constexpr char kChildTest[] = "InterruptedUpdateChild.UpdatesTheGameUntilKilled";
// Written by the child once the game directory was cleaned and unpacking began.
constexpr char kKeptMarker[] = "cleaned.marker";

const FileTree kOldGame = {{"game.bin", "old game"}, {"old-only.txt", "o"}};
const FileTree kNewGame = {{"game.bin", "new game"}, {"data/b.txt", "B"}};
const FileTree kPlayerData = {{"AA.Storage/save.dat", "a whole season of play"},
                              {"windows/settings.ini", "window size"},
                              {".rum/state", "telemetry state"}};

using InterruptedUpdateChild = UpdateTest;

// The child's part: only runs when the parent test started this binary for it.
TEST_F(InterruptedUpdateChild, UpdatesTheGameUntilKilled) {
    auto base = platform::getEnv(kChildBaseVariable);
    auto cdn = platform::getEnv(kChildCdnVariable);
    if (!base || !cdn)
        GTEST_SKIP() << "runs as the child of InterruptedUpdate";
    useInstallation(*base);
    useCdn({*cdn});
    const fs::path marker = fs::path(*base) / kKeptMarker;
    const fs::path oldFile = game() / "old-only.txt";
    // Progress of the unpacking comes after the clean-up removed the old files.
    driver.onProgress = [marker, oldFile](float) {
        if (fs::exists(oldFile))
            return;
        testsupport::writeFile(marker, "");
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    };
    _UpdateLoader::Async::instance(app_game).start();
    Update(app_game, &driver);
    ADD_FAILURE() << "the update ran to its end";
}

using InterruptedUpdate = UpdateTest;

TEST_F(InterruptedUpdate, KilledFullGameUpdateKeepsThePlayersData) {
    install(app_game, "1.0", merged(kOldGame, kPlayerData));
    const std::string zip = testsupport::zipPackage(kNewGame);
    Manifest m{"app_game", "2.0"};
    m.full = ManifestItem::of("full.zip", zip, "zip");
    CdnServer cdn;
    cdn.put(servedManifest(app_game), m.json());
    cdn.put(servedItem(app_game, "2.0", "full.zip"), zip);
    cdn.start();
    useCdn({cdn.baseUrl()});

    platform::seam::setModulePath(std::nullopt);
    const std::wstring self = platform::modulePath();
    platform::seam::setModulePath((installDir() / "launcher.exe").wstring());
    platform::ChildProcess child;
    platform::SysError err;
    ASSERT_TRUE(child.start(self, {L"--gtest_filter=" + fromUtf8(kChildTest)},
                            {{fromUtf8(kChildBaseVariable), base().wstring()},
                             {fromUtf8(kChildCdnVariable), fromUtf8(cdn.baseUrl())}},
                            &err))
        << err.text;
    const fs::path marker = base() / kKeptMarker;
    for (int i = 0; i < 3000 && !fs::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(marker)) << "the child never reached the unpacking";
    EXPECT_TRUE(child.kill());
    EXPECT_EQ(child.wait(), -1) << "ended by the kill";

    // Where the kill left things: the data stayed in the game directory, nothing went to a
    // backup, the old game is gone.
    const FileTree left = testsupport::readTree(game());
    for (const auto& [name, content] : kPlayerData)
        EXPECT_EQ(left.count(name) ? left.at(name) : "(missing)", content) << name;
    EXPECT_FALSE(fs::exists(game() / "old-only.txt"));
    EXPECT_TRUE(!fs::exists(backup()) || fs::is_empty(backup()));

    // The next run: the whole sequence, which removes the temporary directory at its end.
    reloadRecord(app_game);
    for (size_t i = 0; i < MainProcess::kUpdateStepCount; ++i)
        driver.setStep(i, nullptr);
    driver.setStep(1, [](MainProcess&) {
        _UpdateLoader::Async::instance(app_game).start();
        return SUCCESS;
    });
    driver.setStep(6, launcherRunStages().updateSteps[6]);
    EXPECT_EQ(driver.runUpdateSequence(), SUCCESS);
    EXPECT_EQ(filesOf(app_game), merged(kNewGame, kPlayerData));
    EXPECT_FALSE(fs::exists(tmp())) << "the temporary directory went, the data did not";
    EXPECT_EQ(CVersionInfo(app_game).version, "2.0");
}

// Without a new version the run ends at once; the data still comes home first.
TEST_F(InterruptedUpdate, LeftoversComeHomeEvenWhenNothingIsToBeUpdated) {
    install(app_game, "2.0", kNewGame);
    testsupport::writeTree(backup(), kPlayerData);
    Manifest m{"app_game", "2.0"};
    CdnServer cdn;
    cdn.put(servedManifest(app_game), m.json());
    cdn.start();
    useCdn({cdn.baseUrl()});
    for (size_t i = 0; i < MainProcess::kUpdateStepCount; ++i)
        driver.setStep(i, nullptr);
    driver.setStep(6, [](MainProcess& run) {
        _UpdateLoader::Async::instance(app_game).start();
        return Update(app_game, &run);
    });
    EXPECT_EQ(driver.runUpdateSequence(), SUCCESS);
    EXPECT_EQ(filesOf(app_game), merged(kNewGame, kPlayerData));
    EXPECT_FALSE(fs::exists(tmp()));
}

TEST(ChildProcess, ReportsItsExitStatusAndStartFaults) {
    platform::seam::setModulePath(std::nullopt);
    const std::wstring self = platform::modulePath();
    platform::ChildProcess child;
    EXPECT_FALSE(child.wait().has_value()) << "no child yet";
    ASSERT_TRUE(child.start(self, {L"--gtest_filter=NoSuchSuite.NoSuchTest"}, {}));
    EXPECT_TRUE(child.running());
    EXPECT_EQ(child.wait(), 0);
    EXPECT_FALSE(child.running());

    platform::seam::injectFault({platform::seam::Call::startProcess});
    platform::SysError err;
    EXPECT_FALSE(child.start(self, {}, {}, &err));
    EXPECT_TRUE(err.failed());
    platform::seam::resetAll();
}

}  // namespace
}  // namespace updatetest
