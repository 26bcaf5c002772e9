// The launcher runs to its normal end when the log cannot be written where it is asked to be
// and when the telemetry collector never answers.
#include "platform/process.h"
#include "platform/system.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using testsupport::writeFile;

class RobustRun : public E2eTest {
protected:
    // Runs a command of the system to its end; false when it could not run or failed.
    static bool runTool(const std::wstring& file, const std::vector<std::wstring>& args) {
        platform::ChildProcess tool;
        if (!tool.start(file, args, {}))
            return false;
        return tool.wait() == 0;
    }
};

TEST_F(RobustRun, ALogFolderThatCannotBeCreatedLeavesTheRunWithoutALog) {
    writeFile(root_.path() / "a-file", "not a folder");
    const fs::path cases[] = {
        root_.path() / "a-file" / "logs",         // below a file
        root_.path() / "a-file" / "deeper" / "",  // several levels below a file
    };
    startServer();
    install(launcherDir_);
    for (const fs::path& logPath : cases) {
        SCOPED_TRACE(logPath.string());
        const size_t startsBefore = records().size();
        const RunResult run =
            runWithin(20, launcherDir_ / "launcher.exe", {{L"TBX_LOG_PATH", logPath.wstring()}});
        EXPECT_EQ(run.exitCode, 2) << run.stderrText;
        EXPECT_EQ(waitForRecords(startsBefore + 1, 10).size(), startsBefore + 1)
            << "the app loader was started";
    }
}

// Without a log path the folder is chosen by a write test of the launcher folder, which logs
// when a stale test file cannot be removed: here one of another user in a folder that anyone
// may write to but where only owners remove their files (as in /tmp). The launcher runs as
// the unprivileged user "nobody".
TEST_F(RobustRun, MessagesLoggedWhileTheLogFolderIsChosenDoNotStopTheRun) {
    if (!platform::isProcessElevated())
        GTEST_SKIP() << "needs root to run the launcher as another user";
    startServer();
    install(launcherDir_);
    const fs::path stale = launcherDir_ / "_check4write.tmp00";
    writeFile(stale, "a stale write test of another user");
    ASSERT_TRUE(runTool(L"/bin/chown", {L"-R", L"65534:65534", root_.path().wstring()}));
    ASSERT_TRUE(runTool(L"/bin/chown", {L"0:0", launcherDir_.wstring(), stale.wstring()}));
    fs::permissions(launcherDir_, fs::perms::all | fs::perms::sticky_bit);

    const RunResult run = runWithin(20, L"/usr/bin/setpriv", {},
                                    {L"--reuid=65534", L"--regid=65534", L"--clear-groups",
                                     (launcherDir_ / "launcher.exe").wstring()});
    EXPECT_EQ(run.exitCode, 2) << run.stderrText;
    EXPECT_EQ(waitForRecords(1, 10).size(), 1u) << "the app loader was started";
    EXPECT_TRUE(fs::exists(stale)) << "the test file really could not be removed";
    EXPECT_NE(logOf(launcherDir_), "") << "the log is in the writable launcher folder";
}

TEST_F(RobustRun, ACollectorThatNeverAnswersDoesNotKeepTheLauncherAfterTheAppLoaderStarted) {
    collector_.neverAnswer();
    startServer();
    install(launcherDir_);
    const fs::path stderrFile = root_.path() / "stderr-slow-collector.txt";
    auto launcher = startLauncher(launcherDir_ / "launcher.exe", {}, {}, stderrFile);
    ASSERT_EQ(waitForRecords(1, 60).size(), 1u) << "the app loader was started";
    const std::uint64_t loaderStarted = platform::tickCountMs();
    // The lock goes with the window, not with the last post: another start is not refused.
    EXPECT_TRUE(waitForLauncherExit(4));
    EXPECT_FALSE(launcher->waitUpTo(0)) << "released while the last post is on its way";
    const std::optional<int> code = launcher->waitUpTo(30000);
    const std::uint64_t ended = platform::tickCountMs();
    if (!code) {
        launcher->kill();
        launcher->wait();
    }
    EXPECT_EQ(code, 2);
    EXPECT_LT(ended - loaderStarted, 10000u) << "the final post has a short time-out";
}

}  // namespace
}  // namespace e2e
