// The command line reaches the driver as the system gave it: arguments with blanks, quotes,
// backslashes and non-ASCII letters come back unchanged when its logged text is split again.
#include "platform/process.h"
#include "platform/text.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class CommandLine : public E2eTest {};

// The text after `prefix` up to the end of its log line.
std::string lineAfter(const std::string& log, const std::string& prefix) {
    const std::size_t at = log.find(prefix);
    if (at == std::string::npos)
        return "<absent>";
    const std::size_t from = at + prefix.size();
    return log.substr(from, log.find_first_of("\r\n", from) - from);
}

TEST_F(CommandLine, ArgumentsReachTheDriverUnchanged) {
    const std::vector<std::wstring> args = {
        L"two words", L"say \"hi\"", L"Grüße Ærø ĉiu 東京", L"trailing\\", L"back\\\"slash\\\\\"",
        L"",          L"plain",
    };
    startServer();
    install(launcherDir_);
    const RunResult run = this->run(launcherDir_ / "launcher.exe", args);
    EXPECT_EQ(run.exitCode, 2) << run.stderrText;
    EXPECT_EQ(waitForRecords(1).size(), 1u) << "other arguments change nothing of the run";

    const std::string logged = lineAfter(logOf(launcherDir_), "command line : ");
    EXPECT_EQ(platform::splitCommandLine(platform::wideFromUtf8(logged)), args) << logged;
}

}  // namespace
}  // namespace e2e
