// The launcher's own update across two processes: the old one replaces its executable,
// starts the new one with "rerun" and ends; the new one finds itself current and goes on to
// the app loader.
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/apply_fixtures.h"

namespace e2e {
namespace {

using testsupport::readFile;
using testsupport::writeFile;

class SelfUpdate : public E2eTest {
protected:
    // A patch of "launcher.exe" from `from` to `to` that keeps the file executable.
    std::string executablePatch(const std::string& from, const std::string& to) {
        const fs::path oldDir = root_.path() / "patch-old";
        const fs::path newDir = root_.path() / "patch-new";
        for (const auto& [dir, bytes] : {std::pair{oldDir, from}, std::pair{newDir, to}}) {
            fs::create_directories(dir);
            writeFile(dir / "launcher.exe", bytes);
            fs::permissions(dir / "launcher.exe", fs::perms::owner_exec, fs::perm_options::add);
        }
        const fs::path out = root_.path() / "launcher.rtp";
        EXPECT_EQ(testsupport::runPatchBuilder(oldDir, newDir, out), 0);
        return readFile(out);
    }
};

TEST_F(SelfUpdate, ANewerLauncherReplacesTheRunningOneWhichStartsItAndEnds) {
    const std::string current = readFile(E2E_LAUNCHER);
    const std::string next = readFile(E2E_LAUNCHER_NEXT);
    const std::string patch = executablePatch(current, next);
    release_.launcher.version = "0.0.0.261";
    release_.launcher.from["0.0.0.260"] =
        testsupport::ManifestItem::of("launcher-0.0.0.260.rtp", patch, "rtp");
    release_.packages["/m/0.0.0.261/launcher-0.0.0.260.rtp"] = patch;
    startServer();
    install(launcherDir_);
    // A leftover of an earlier replacement.
    writeFile(launcherDir_ / "launcher.exe.delete00", "moved aside before");

    const RunResult old = run(launcherDir_ / "launcher.exe");
    EXPECT_EQ(old.exitCode, 2);
    EXPECT_EQ(old.stderrText, "") << "a restart is no failure";

    // The new launcher ran the whole sequence again and started the app loader.
    const std::vector<StubRecord> starts = waitForRecords(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].args.size(), 7u);
    ASSERT_TRUE(waitForLauncherExit());
    EXPECT_EQ(readFile(launcherDir_ / "launcher.exe"), next);
    EXPECT_EQ(server_.count(kPortalConfigPath), 2u);
    EXPECT_EQ(server_.count("/cdn/m/0.0.0.261/launcher-0.0.0.260.rtp"), 1u) << "updated once";

    const std::string log = logOf(launcherDir_);
    EXPECT_NE(log.find("Update(launcher) try to update to 0.0.0.261 from 0.0.0.260"),
              std::string::npos);
    EXPECT_NE(log.find("runProcess : launcher.exe  rerun"), std::string::npos);
    EXPECT_NE(log.find("Update(launcher) Not need update : current version(0.0.0.261)"),
              std::string::npos);
    for (const auto& entry : fs::directory_iterator(launcherDir_))
        EXPECT_EQ(entry.path().filename().string().find(".delete"), std::string::npos)
            << entry.path();

    // Each process reported its own end.
    const std::vector<std::string> results = exitResults(2);
    EXPECT_EQ(results, (std::vector<std::string>{"RESTART", "SUCCESS"}));
}

}  // namespace
}  // namespace e2e
