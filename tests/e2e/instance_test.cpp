// One launcher at a time: a second instance ends at once, a relaunched one waits up to three
// seconds for the one that started it.
#include <atomic>
#include <chrono>

#include "platform/system.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class SingleInstance : public E2eTest {
protected:
    // The first launcher's URL configuration request waits until released (or `maxMs`).
    void stallFirstPortalRequest(int maxMs) {
        onPortalRequest_ = [this, maxMs](int call) {
            if (call != 1)
                return;
            const std::uint64_t start = platform::tickCountMs();
            while (!released_.load() && platform::tickCountMs() - start < std::uint64_t(maxMs))
                server_.waitOrStop(10);
        };
    }
    // Starts the first launcher and waits until it holds the lock and is in its update.
    std::unique_ptr<platform::ChildProcess> startFirst() {
        auto first = startLauncher(launcherDir_ / "launcher.exe", {}, {}, firstStderr());
        EXPECT_TRUE(waitForRequests(kPortalConfigPath, 1));
        return first;
    }
    fs::path firstStderr() const { return root_.path() / "stderr-first.txt"; }

    std::atomic<bool> released_{false};
};

TEST_F(SingleInstance, ASecondInstanceEndsWithOneAtOnce) {
    stallFirstPortalRequest(20000);
    startServer();
    install(launcherDir_);
    auto first = startFirst();

    const std::uint64_t start = platform::tickCountMs();
    const RunResult second = run(launcherDir_ / "launcher.exe");
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_LT(platform::tickCountMs() - start, 3000u) << "no wait without the relaunch word";
    EXPECT_EQ(second.stderrText, "") << "no message, no window";
    EXPECT_EQ(server_.count(kPortalConfigPath), 1u);

    released_ = true;
    EXPECT_EQ(finish(*first, firstStderr()).exitCode, 2);
    EXPECT_EQ(waitForRecords(1).size(), 1u);
}

// Two sessions do not share the instance lock; the installation's own lock keeps the second
// from updating while the first does: it waits with its window up, then goes on.
TEST_F(SingleInstance, ALauncherOfAnotherSessionWaitsForTheInstallationThenStartsTheGame) {
    stallFirstPortalRequest(20000);
    startServer();
    install(launcherDir_);
    auto first = startFirst();

    const fs::path otherSession = root_.path() / "other-session";
    fs::create_directories(otherSession);
    const fs::path secondStderr = root_.path() / "stderr-second.txt";
    auto second = startLauncher(launcherDir_ / "launcher.exe", {},
                                {{L"XDG_RUNTIME_DIR", otherSession.wstring()}}, secondStderr);
    const std::string waiting =
        "another launcher is updating " + (launcherDir_ / "").string() + " : wait for it";
    bool waited = false;
    for (int i = 0; i < 1000 && !waited; ++i) {
        waited = logOf(launcherDir_).find(waiting) != std::string::npos;
        if (!waited)
            platform::sleepMs(20);
    }
    EXPECT_TRUE(waited) << logOf(launcherDir_);
    EXPECT_EQ(server_.count(kPortalConfigPath), 1u) << "the second does not update meanwhile";

    released_ = true;
    EXPECT_EQ(finish(*first, firstStderr()).exitCode, 2);
    const RunResult secondRun = finish(*second, secondStderr);
    EXPECT_EQ(secondRun.exitCode, 2);
    EXPECT_EQ(secondRun.stderrText, "") << "no message";
    EXPECT_EQ(server_.count(kPortalConfigPath), 2u) << "the second ran its update afterwards";
    EXPECT_EQ(waitForRecords(2).size(), 2u) << "both started the app loader";
    EXPECT_EQ(exitResults(2), (std::vector<std::string>{"SUCCESS", "SUCCESS"}));
}

// Two first starts at once on a new installation, in two sessions: one identity for both, the
// one stored.
TEST_F(SingleInstance, TwoLaunchersStartedTogetherOnANewInstallationShareOneIdentity) {
    startServer();
    install(launcherDir_);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::error_code ec;
        fs::remove_all(configHome_ / "hkcu", ec);  // the user's registry: no identity yet
        fs::remove_all(records_, ec);
        fs::create_directories(records_);
        std::vector<std::unique_ptr<platform::ChildProcess>> launchers;
        std::vector<fs::path> stderrs;
        for (int i = 0; i < 2; ++i) {
            const fs::path session = root_.path() / ("session-" + std::to_string(i));
            fs::create_directories(session);
            stderrs.push_back(root_.path() / ("stderr-together-" + std::to_string(round) + "-" +
                                              std::to_string(i) + ".txt"));
            launchers.push_back(startLauncher(launcherDir_ / "launcher.exe", {},
                                              {{L"XDG_RUNTIME_DIR", session.wstring()}},
                                              stderrs.back()));
        }
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(finish(*launchers[i], stderrs[i]).exitCode, 2);
        const std::vector<StubRecord> starts = waitForRecords(2);
        ASSERT_EQ(starts.size(), 2u);
        const std::string uuid = starts[0].envOr("CV_RUM_UUID");
        EXPECT_EQ(uuid.size(), 36u) << uuid;
        EXPECT_EQ(starts[1].envOr("CV_RUM_UUID"), uuid);
        EXPECT_NE(starts[1].envOr("CV_RUM_PUID"), starts[0].envOr("CV_RUM_PUID"));
    }
}

TEST_F(SingleInstance, ARelaunchGetsTheLockWhenTheFirstEndsWithinThreeSeconds) {
    stallFirstPortalRequest(1000);
    startServer();
    install(launcherDir_);
    auto first = startFirst();

    const RunResult second = run(launcherDir_ / "launcher.exe", {L"RERUN"});
    EXPECT_EQ(second.exitCode, 2) << "it waited, then ran normally";
    EXPECT_EQ(finish(*first, firstStderr()).exitCode, 2);
    EXPECT_EQ(server_.count(kPortalConfigPath), 2u);
    EXPECT_EQ(waitForRecords(2).size(), 2u);
}

TEST_F(SingleInstance, ARelaunchGivesUpWhenTheFirstRunsOnForMoreThanThreeSeconds) {
    stallFirstPortalRequest(4500);
    startServer();
    install(launcherDir_);
    auto first = startFirst();

    const std::uint64_t start = platform::tickCountMs();
    const RunResult second = run(launcherDir_ / "launcher.exe", {L"rerun"});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_GE(platform::tickCountMs() - start, 3000u);
    EXPECT_EQ(server_.count(kPortalConfigPath), 1u) << "the second never got to its update";

    EXPECT_EQ(finish(*first, firstStderr()).exitCode, 2);
    EXPECT_EQ(waitForRecords(1).size(), 1u);
}

}  // namespace
}  // namespace e2e
