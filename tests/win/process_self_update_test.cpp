// The first update step: the canonical name and the relocation out of the program-files
// folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "config/seam/storage_layout_seam.h"
#include "config/storage_layout.h"
#include "platform/seam/platform_seam.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_layout.h"
#include "update/seam/self_update_seam.h"
#include "update/self_update.h"

namespace Launcher {
namespace {

namespace fs = std::filesystem;
using platform::seam::Call;
using testsupport::readFile;
using testsupport::writeFile;

// Each test places a launcher file with runAs, calls keepLauncherInPlace with the stub driver, and
// checks the result code and the files left behind. The module path, the program-files folder and
// the injected faults are process-wide state, so TearDown has to put them back for the next test.
class SelfInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        layout_ = &testsupport::installTestLayout();
        platform::seam::setSpecialFolder(platform::SpecialFolder::programFiles,
                                         (root_.path() / "Program Files (x86)").wstring());
        ASSERT_EQ(loadEmbeddedConfig(), SUCCESS);
    }
    void TearDown() override {
        platform::seam::clearFaults();
        platform::seam::setSpecialFolder(platform::SpecialFolder::programFiles, std::nullopt);
        platform::seam::setModulePath((layout_->launcher / "launcher.exe").wstring());
        Launcher::seam::resetStorageLayout();
        Launcher::seam::resetSelfUpdate();
        // The error_code form keeps a failed removal from throwing out of TearDown. The folder has
        // to go because one test asserts that bin() does not exist, and leftovers would break it.
        std::error_code ec;
        fs::remove_all(bin(), ec);
    }
    // The launcher runs as `exe`.
    void runAs(const fs::path& exe) {
        // The fixed content identifies the file later: whichever path holds "running launcher"
        // afterwards received the launcher that was started.
        fs::create_directories(exe.parent_path());
        writeFile(exe, "running launcher");
        platform::seam::setModulePath(exe.wstring());
        // The resets follow the new module path so that nothing remembered for the previous one is
        // used, which matters when a test calls runAs twice.
        Launcher::seam::resetStorageLayout();
        Launcher::seam::resetSelfUpdate();
    }
    fs::path install() const { return root_.path() / "Corvina"; }
    static fs::path bin() { return fs::path(brandStorageDir()) / "bin"; }

    const testsupport::TestLayout* layout_ = nullptr;
    testsupport::TempDir root_;
    testsupport::TestDriver driver_;
};

TEST_F(SelfInstallTest, ALauncherUnderAnotherNameTakesTheCanonicalName) {
    runAs(install() / "Corvina Setup.exe");
    writeFile(install() / "launcher.exe", "old launcher");
    // The file is moved and not copied: the old launcher.exe is replaced and the setup name
    // disappears.
    EXPECT_EQ(keepLauncherInPlace(&driver_), SUCCESS);
    EXPECT_EQ(readFile(install() / "launcher.exe"), "running launcher");
    EXPECT_FALSE(fs::exists(install() / "Corvina Setup.exe"));
}

TEST_F(SelfInstallTest, AnUnwritableDirectoryAsksForAnElevatedRelaunchWhateverTheMoveDid) {
    // The field works like an error code: 1 makes the directory count as unwritable, 0 as
    // writable.
    driver_.writable = 1;
    runAs(install() / "other.exe");
    EXPECT_EQ(keepLauncherInPlace(&driver_), NEED_RERUN);
    // The rename did succeed here, yet the result is still NEED_RERUN.
    EXPECT_EQ(readFile(install() / "launcher.exe"), "running launcher");

    // Both faults are needed, because a failed move alone falls back to a copy and still succeeds.
    platform::seam::injectFault({Call::movePath, L"other2.exe", 0, -1});
    platform::seam::injectFault({Call::copyFile, L"other2.exe", 0, -1});
    runAs(install() / "other2.exe");
    EXPECT_EQ(keepLauncherInPlace(&driver_), NEED_RERUN);
    // With the directory writable again, the same failure shows its own code. The unwritable check
    // takes precedence over FAIL_TO_COPY.
    driver_.writable = 0;
    EXPECT_EQ(keepLauncherInPlace(&driver_), FAIL_TO_COPY);
}

TEST_F(SelfInstallTest, ACopyStandsInWhenTheMoveFails) {
    platform::seam::injectFault({Call::movePath, L"other.exe", 0, -1});
    runAs(install() / "other.exe");
    EXPECT_EQ(keepLauncherInPlace(&driver_), SUCCESS);
    EXPECT_EQ(readFile(install() / "launcher.exe"), "running launcher");
    // The source survives, which tells the copy apart from a move.
    EXPECT_TRUE(fs::exists(install() / "other.exe"));
}

TEST_F(SelfInstallTest, ACanonicalNameThatCannotBeFreedEndsTheStep) {
    runAs(install() / "other.exe");
    writeFile(install() / "launcher.exe", "old launcher");
    // An existing launcher.exe can be cleared by deleting it or by moving it aside, so both calls
    // must fail before the step gives up.
    platform::seam::injectFault({Call::removeEntry, L"launcher.exe", 0, -1});
    platform::seam::injectFault({Call::movePath, L"launcher.exe", 0, -1});
    EXPECT_EQ(keepLauncherInPlace(&driver_), FAIL_TO_DEL_RENAME);
    EXPECT_EQ(readFile(install() / "launcher.exe"), "old launcher");
    // Here too the unwritable directory outranks the failure code, as it does for a failed copy.
    driver_.writable = 1;
    EXPECT_EQ(keepLauncherInPlace(&driver_), NEED_RERUN);
}

TEST_F(SelfInstallTest, TheRunningFileInOtherLetterCaseIsLeftAlone) {
    // Only the letter case differs from the canonical name, so the step must treat it as already
    // in place.
    runAs(install() / "LAUNCHER.EXE");
    EXPECT_EQ(keepLauncherInPlace(&driver_), SUCCESS);
    // By listing: on a file system that ignores case both names are the one file.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(install()))
        names.push_back(entry.path().filename().string());
    // Exactly one entry with its old spelling shows that the file was neither renamed nor copied
    // beside itself.
    EXPECT_EQ(names, (std::vector<std::string>{"LAUNCHER.EXE"}));
}

TEST_F(SelfInstallTest, BelowProgramFilesWithTheMarkerTheFilesMoveToTheBrandFolder) {
    // The 32-bit folder counts as the program-files folder, and case does not matter.
    const fs::path dir = root_.path() / "PROGRAM FILES" / "Corvina";
    runAs(dir / "launcher.exe");
    // This file is what triggers the relocation: the same kind of folder without it yields SUCCESS
    // and nothing moves.
    writeFile(dir / "patchw32.dll", "marker");
    writeFile(dir / "favicon.ico", "new icon");
    writeFile(dir / "Launcher_bg.bmp", "picture");
    fs::create_directories(bin());
    // A different text from the one in dir makes an overwrite visible; files already in the brand
    // folder must win.
    writeFile(bin() / "favicon.ico", "icon already there");

    EXPECT_EQ(keepLauncherInPlace(&driver_), NEED_RERUN_IN_APPDATA);
    EXPECT_EQ(readFile(bin() / "launcher.exe"), "running launcher");
    EXPECT_EQ(readFile(bin() / "Launcher_bg.bmp"), "picture");
    EXPECT_EQ(readFile(bin() / "favicon.ico"), "icon already there");
    EXPECT_FALSE(fs::exists(bin() / "launcher.ini")) << "only files that exist are copied";
    EXPECT_FALSE(fs::exists(bin() / "patchw32.dll"));
    EXPECT_TRUE(fs::exists(dir / "launcher.exe")) << "the old installation stays";
}

TEST_F(SelfInstallTest, WithoutTheMarkerOrOutsideProgramFilesNothingMoves) {
    const fs::path below = root_.path() / "Program Files" / "Corvina";
    runAs(below / "launcher.exe");
    EXPECT_EQ(keepLauncherInPlace(&driver_), SUCCESS);
    // Without the marker an unwritable program-files folder asks for the plain NEED_RERUN, not for
    // the one in the brand folder.
    driver_.writable = 1;
    EXPECT_EQ(keepLauncherInPlace(&driver_), NEED_RERUN);
    driver_.writable = 0;

    runAs(install() / "launcher.exe");
    // Now the reverse: the marker is present but the folder lies outside program files, so each
    // condition is shown to be insufficient alone.
    writeFile(install() / "patchw32.dll", "marker");
    EXPECT_EQ(keepLauncherInPlace(&driver_), SUCCESS);
    EXPECT_FALSE(fs::exists(bin()));
}

}  // namespace
}  // namespace Launcher
