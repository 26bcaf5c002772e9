// Failures reach the player as a message, and the collector as the exit's result.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

// Runs the built launcher into two failures, one before any request is made and one during the
// update. Each case checks the exit code and the stderr text, then that the stub app loader left
// no record.
class Failures : public E2eTest {};

TEST_F(Failures, AnInvalidBrandBuildShowsInvalidBrandAndEndsWithOne) {
    startServer();
    install(launcherDir_, "launcher.exe", E2E_LAUNCHER_INVALID_BRAND);
    const RunResult run = this->run(launcherDir_ / "launcher.exe");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.stderrText, "Error: Invalid brand\n");
    EXPECT_EQ(server_.requests().size(), 0u);
    EXPECT_TRUE(records().empty());
}

TEST_F(Failures, AFailingUpdateStepShowsTheCodeNameWithThePuidAndReportsIt) {
    // The game's manifest names another component.
    release_.appGame.name = "app_loader";
    startServer();
    install(launcherDir_);
    const RunResult run = this->run(launcherDir_ / "launcher.exe");
    EXPECT_EQ(run.exitCode, 2) << "the window ran";

    const std::string prefix = "Error: Fatal error MISMATCH_VERSION_NAME\nPID: ";
    ASSERT_EQ(run.stderrText.rfind(prefix, 0), 0u) << run.stderrText;
    // The message is the prefix, the PUID and one closing newline, so the length leaves out the
    // prefix and one character more. The ASSERT above makes the offset valid; the same PUID must
    // then turn up in the exit event.
    const std::string puid =
        run.stderrText.substr(prefix.size(), run.stderrText.size() - prefix.size() - 1);
    EXPECT_EQ(puid.size(), 24u) << puid;

    const std::string exit = collector_.waitForEvent("launcher.exit");
    EXPECT_NE(exit.find(R"("s@result":"MISMATCH_VERSION_NAME")"), std::string::npos) << exit;
    EXPECT_NE(exit.find(R"("$PUID":")" + puid + "\""), std::string::npos) << exit;
    EXPECT_TRUE(records().empty()) << "no app loader after a failure";
}

}  // namespace
}  // namespace e2e
