// Chains of relaunches through the built launcher: each relaunch that follows a change of its
// own goes on, and the chain ends after three relaunches whatever happens.
#include "platform/system.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using testsupport::readFile;
using testsupport::writeFile;

class RelaunchChain : public E2eTest {
protected:
    size_t countIn(const std::string& text, const std::string& what) const {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

TEST_F(RelaunchChain, TheCopyMovedOutOfProgramFilesUpdatesItselfAndItsNewLauncherGoesOn) {
    release_.launcher.version = "0.0.0.261";
    const std::string package = launcherPackage(E2E_LAUNCHER_NEXT);
    release_.launcher.full = testsupport::ManifestItem::of("launcher.zip", package, "zip");
    release_.packages["/m/0.0.0.261/launcher.zip"] = package;
    startServer();
    const fs::path programFiles = root_.path() / "Program Files";
    const fs::path old = programFiles / "Corvina";
    install(old, "launcher.exe", E2E_LAUNCHER_SEAMED);
    writeFile(old / "patchw32.dll", "marker");
    const fs::path bin = dataHome_ / "CORVCOM" / "bin";
    install(bin);
    fs::remove(bin / "launcher.exe");

    const RunResult first =
        run(old / "launcher.exe", {}, {{L"E2E_PROGRAM_FILES", programFiles.wstring()}});
    EXPECT_EQ(first.exitCode, 2);

    const std::vector<StubRecord> starts = waitForRecords(1);
    ASSERT_EQ(starts.size(), 1u) << logOf(bin);
    EXPECT_EQ(starts[0].cwd, fs::canonical(bin / "Loader").string());
    ASSERT_TRUE(waitForLauncherExit());
    EXPECT_EQ(readFile(bin / "launcher.exe"), readFile(E2E_LAUNCHER_NEXT));
    EXPECT_EQ(exitResults(3), (std::vector<std::string>{"RESTART", "RESTART", "SUCCESS"}))
        << "the move, the copy's self-update, the new launcher";
    const std::string log = logOf(bin);
    EXPECT_NE(log.find("runProcess : launcher.exe  rerun_2"), std::string::npos) << log;
    EXPECT_NE(log.find("Update(launcher) Not need update : current version(0.0.0.261)"),
              std::string::npos);
    EXPECT_EQ(server_.count("/cdn/m/0.0.0.261/launcher.zip"), 1u);
}

// A release whose launcher package holds an older launcher than the manifest says: every
// process replaces the launcher and asks for the next relaunch.
TEST_F(RelaunchChain, ASelfUpdateThatNeverTakesEndsAfterThreeRelaunches) {
    release_.launcher.version = "0.0.0.261";
    const std::string package = launcherPackage(E2E_LAUNCHER);
    release_.launcher.full = testsupport::ManifestItem::of("launcher.zip", package, "zip");
    release_.packages["/m/0.0.0.261/launcher.zip"] = package;
    startServer();
    install(launcherDir_);

    EXPECT_EQ(run(launcherDir_ / "launcher.exe").exitCode, 2);
    ASSERT_EQ(exitResults(4).size(), 4u) << logOf(launcherDir_);
    ASSERT_TRUE(waitForLauncherExit());
    // Time enough for a fifth launcher to show up if one were started.
    platform::sleepMs(1000);
    EXPECT_EQ(exitResults(),
              (std::vector<std::string>{"RESTART", "RESTART", "RESTART", "NEED_RERUN"}));
    EXPECT_EQ(server_.count(kPortalConfigPath), 4u);
    const std::string log = logOf(launcherDir_);
    for (const char* word : {"rerun", "rerun_2", "rerun_3"})
        EXPECT_EQ(countIn(log, std::string("runProcess : launcher.exe  ") + word + "\r\n"), 1u)
            << word;
    EXPECT_EQ(countIn(log, "rerun needs a rerun again after the last relaunch : " +
                               launcherDir_.string() + "/"),
              1u);
    EXPECT_TRUE(records().empty()) << "no app loader while the launcher is not current";
}

}  // namespace
}  // namespace e2e
