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
// from updating while the first does.
TEST_F(SingleInstance, ALauncherOfAnotherSessionDoesNotUpdateTheInstallationAtTheSameTime) {
    stallFirstPortalRequest(20000);
    startServer();
    install(launcherDir_);
    auto first = startFirst();

    const fs::path otherSession = root_.path() / "other-session";
    fs::create_directories(otherSession);
    const RunResult second =
        run(launcherDir_ / "launcher.exe", {}, {{L"XDG_RUNTIME_DIR", otherSession.wstring()}});
    EXPECT_EQ(second.exitCode, 2);
    const std::string message =
        "Error: Fatal error NOT_COMPLETE\nAnother launcher is updating this installation (" +
        (launcherDir_ / "").string() + "). Start it again when that one has finished.\n";
    EXPECT_EQ(second.stderrText.rfind(message, 0), 0u) << second.stderrText;
    EXPECT_EQ(server_.count(kPortalConfigPath), 1u) << "the second never got to its update";

    released_ = true;
    EXPECT_EQ(finish(*first, firstStderr()).exitCode, 2);
    EXPECT_EQ(waitForRecords(1).size(), 1u) << "only the first started the app loader";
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
