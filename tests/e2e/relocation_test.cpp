// The first update step on a real installation: the canonical name, and the move out of the
// program-files folder into the brand folder.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using testsupport::readFile;
using testsupport::writeFile;

// Starts the launcher under a name or in a folder it does not keep, then checks where its files
// end up, comparing bytes with the built binary, and that the app loader still starts once. In the
// second case the copy in the brand folder can outlive the process the test started, so the test
// waits for it before reading that folder.
class Relocation : public E2eTest {};

TEST_F(Relocation, ALauncherUnderAnotherNameMovesItselfToLauncherExe) {
    startServer();
    install(launcherDir_, "Corvina Launcher.exe");
    EXPECT_EQ(run(launcherDir_ / "Corvina Launcher.exe").exitCode, 2);
    EXPECT_EQ(readFile(launcherDir_ / "launcher.exe"), readFile(E2E_LAUNCHER));
    EXPECT_FALSE(fs::exists(launcherDir_ / "Corvina Launcher.exe"));
    EXPECT_EQ(waitForRecords(1).size(), 1u) << "and the run goes on";
}

TEST_F(Relocation, BelowProgramFilesWithTheMarkerItCopiesItselfToTheBrandFolderAndRunsThere) {
    startServer();
    const fs::path programFiles = root_.path() / "Program Files";
    const fs::path old = programFiles / "Corvina";
    install(old, "launcher.exe", E2E_LAUNCHER_SEAMED);
    writeFile(old / "patchw32.dll", "marker");
    writeFile(old / "launcher.ini", "[config]\nlanguage=en\n");
    writeFile(old / "favicon.ico", "icon of the old installation");
    writeFile(old / "Launcher_bg.bmp", "picture of the old installation");
    // The brand folder already holds the rest of an installation and an icon of its own.
    const fs::path bin = dataHome_ / "CORVCOM" / "bin";
    install(bin);
    // With the binary gone, a launcher.exe found here later can only have come from the move.
    fs::remove(bin / "launcher.exe");
    writeFile(bin / "favicon.ico", "icon already there");

    const RunResult first =
        run(old / "launcher.exe", {}, {{L"E2E_PROGRAM_FILES", programFiles.wstring()}});
    EXPECT_EQ(first.exitCode, 2);
    EXPECT_EQ(first.stderrText, "");

    const std::vector<StubRecord> starts = waitForRecords(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].cwd, fs::canonical(bin / "Loader").string());
    EXPECT_EQ(starts[0].envOr("CV_ENV_LAUNCHER_PATH"), bin.string() + "/");
    // run() waits only for the process it started. The copy holds the instance lock until it ends,
    // so the files and counts below are read once it has stopped changing them.
    ASSERT_TRUE(waitForLauncherExit());

    EXPECT_EQ(readFile(bin / "launcher.exe"), readFile(E2E_LAUNCHER_SEAMED));
    EXPECT_EQ(readFile(bin / "launcher.ini"), "[config]\nlanguage=en\n");
    EXPECT_EQ(readFile(bin / "Launcher_bg.bmp"), "picture of the old installation");
    EXPECT_EQ(readFile(bin / "favicon.ico"), "icon already there");
    EXPECT_FALSE(fs::exists(bin / "patchw32.dll")) << "so the copy does not move again";
    EXPECT_TRUE(fs::exists(old / "launcher.exe")) << "the old installation stays";
    EXPECT_EQ(server_.count(kPortalConfigPath), 1u) << "only the copy updates";
    // waitForRecords(1) returns once there is one record; counting again after the exit shows that
    // no second start followed.
    EXPECT_EQ(records().size(), 1u);
}

}  // namespace
}  // namespace e2e
