/*
 * Checks where the launcher keeps its files: paths derived from the executable's location, the
 * application-data folder and the brand configuration. The fixture redirects those sources into a
 * temporary directory and loads a configuration before a path is asked for, because computed
 * values are remembered. Further tests cover the joining of paths, the search order for a file
 * across folders, and the clean-up of the Program Files path.
 */
#include "config/storage_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "config/config.h"
#include "config/seam/storage_layout_seam.h"
#include "platform/env.h"
#include "platform/path.h"
#include "platform/seam/platform_seam.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace Launcher;
using testsupport::TempDir;
using testsupport::writeFile;

// The separator depends on the platform, so expected paths are built with it instead of being
// written out.
constexpr wchar_t S = platform::kPathSeparator;

// A launcher at the root of a folder X, an application-data folder and a desktop, all in a
// temporary directory, with a fresh layout and brand configuration.
class StorageLayout : public ::testing::Test {
protected:
    // The remembered paths are dropped first; otherwise values from an earlier test would hide the
    // folders set here.
    void SetUp() override {
        Launcher::seam::resetStorageLayout();
        fs::create_directories(tmp.path() / "X");
        fs::create_directories(tmp.path() / "roaming");
        install = tmp.dir() + L"X" + S;
        appData = tmp.dir() + L"roaming" + S;
        platform::seam::setModulePath(install + L"launcher.exe");
        // Written with extra trailing separators: the layout keeps exactly one.
        platform::seam::setSpecialFolder(platform::SpecialFolder::appData,
                                         tmp.dir() + L"roaming" + S + S);
        platform::seam::setSpecialFolder(platform::SpecialFolder::desktop, tmp.dir() + L"desk");
        loadConfig(R"({"config":{"brandId":"CORVCOM","clientId":"CORVCOM","pathId":"CORVCOM"}})");
    }
    // The overrides and remembered paths are process-wide and would point later tests at a
    // temporary directory that is gone.
    void TearDown() override {
        platform::seam::resetAll();
        Launcher::seam::resetStorageLayout();
    }
    // Clearing first matters because a load keeps members that the new text does not supply; a
    // pathId from SetUp would otherwise survive into a test that wants none.
    static void loadConfig(const char* text) {
        Config::instance().clear();
        ASSERT_EQ(Config::instance().loadString(text), SUCCESS);
    }
    static bool exists(const std::wstring& p) { return fs::exists(fs::path(p)); }

    TempDir tmp;
    std::wstring install;
    std::wstring appData;
};

// The accessors run while the table is filled, before any check of the disk. The created column
// therefore shows which of them make their folder: tmpDir and backupDir do, the others only
// compute a name.
TEST_F(StorageLayout, BaseDirectories) {
    struct Row {
        const wchar_t* name;
        std::wstring value;
        std::wstring expected;
        bool created;
    };
    const std::wstring brand = appData + L"CORVCOM" + S;
    const std::wstring tmpDirPath = appData + L".cvtmp" + S + L"CORVCOM" + S;
    const Row rows[] = {
        {L"exePath", exePath(), install + L"launcher.exe", false},
        {L"launcherDir", launcherDir(), install, false},
        {L"storageDir", storageDir(), install + L"storage" + S, false},
        {L"configDir", configDir(), install + L"storage" + S + L".config" + S, false},
        {L"loaderDir", loaderDir(), install + L"Loader" + S, false},
        {L"gameDir", gameDir(), install + L"Game" + S, false},
        {L"appDataDir", appDataDir(), appData, false},
        {L"desktopDir", desktopDir(), tmp.dir() + L"desk" + S, false},
        {L"brandStorageDir", brandStorageDir(), brand, false},
        {L"windowsDir", windowsDir(), brand + L"windows" + S, false},
        {L"clientStorageDir", clientStorageDir(), brand + L"AA.Storage" + S, false},
        {L"tmpDir", tmpDir(), tmpDirPath, true},
        {L"backupDir", backupDir(), tmpDirPath + L"backup" + S, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.value, r.expected);
        // These two folders were made by SetUp, so their existence says nothing about the
        // accessor. Comparing with a wstring compares the text, not the pointers.
        if (r.name != std::wstring(L"launcherDir") && r.name != std::wstring(L"appDataDir")) {
            EXPECT_EQ(exists(r.value), r.created);
        }
    }
    EXPECT_FALSE(exists(brand)) << "creating tmpDir does not create the brand folder";
}

// Without a pathId the temporary folder is named after the clientId, with _TEST added for the test
// environment: ABC gives ABC_TEST. The brand folder has no such replacement and falls back to the
// application-data folder itself.
TEST_F(StorageLayout, TestEnvironmentWithoutPathIdUsesClientIdFolders) {
    loadConfig(R"({"config":{"brandId":"b","clientId":"ABC","environment":"test"}})");
    EXPECT_EQ(std::wstring(tmpDir()), appData + L".cvtmp" + S + L"ABC_TEST" + S);
    EXPECT_TRUE(exists(tmpDir()));
    EXPECT_EQ(std::wstring(brandStorageDir()), appData) << "an empty pathId is the folder itself";
}

// An empty result is not remembered, so a folder that is unknown at first is picked up once it can
// be found. After a non-empty result the value is fixed: moving the module elsewhere no longer
// changes launcherDir.
TEST_F(StorageLayout, ValuesAreFixedOnceComputedButEmptyOnesAreNot) {
    platform::seam::setSpecialFolder(platform::SpecialFolder::appData, L"");
    platform::seam::setModulePath(L"");
    EXPECT_EQ(std::wstring(appDataDir()), L"");
    EXPECT_EQ(std::wstring(launcherDir()), L"");
    EXPECT_EQ(appDataSub(L"x"), L"x" + std::wstring(1, S)) << "relative below an empty base";

    platform::seam::setSpecialFolder(platform::SpecialFolder::appData, tmp.dir() + L"roaming");
    platform::seam::setModulePath(install + L"launcher.exe");
    EXPECT_EQ(std::wstring(appDataDir()), appData);
    EXPECT_EQ(std::wstring(launcherDir()), install);

    platform::seam::setModulePath(tmp.dir() + L"elsewhere" + S + L"launcher.exe");
    EXPECT_EQ(std::wstring(launcherDir()), install);
}

// The two mappings differ for app_loader: its files live in Loader, but its version record lies in
// storage. A value without a folder of its own, even one outside the enum such as 9, gives an
// empty component path, so callers must be ready for that.
TEST_F(StorageLayout, ComponentAndRecordDirectories) {
    EXPECT_EQ(componentDir(launcher), install);
    EXPECT_EQ(componentDir(app_loader), install + L"Loader" + S);
    EXPECT_EQ(componentDir(app_game), install + L"Game" + S);
    EXPECT_EQ(componentDir(none), L"");
    EXPECT_EQ(componentDir(static_cast<UPDATE>(9)), L"");
    EXPECT_EQ(versionRecordDir(launcher), install);
    EXPECT_EQ(versionRecordDir(app_game), install + L"Game" + S);
    EXPECT_EQ(versionRecordDir(app_loader), install + L"storage" + S);
    EXPECT_EQ(versionRecordDir(none), install + L"storage" + S);
}

// The flag of inTmpDir marks a folder and adds the closing separator. With an empty name the
// result is the temporary folder itself, without a second separator.
TEST_F(StorageLayout, FileLocations) {
    const std::wstring t = appData + L".cvtmp" + S + L"CORVCOM" + S;
    EXPECT_EQ(inConfigDir(L"url_config.json"),
              install + L"storage" + S + L".config" + S + L"url_config.json");
    EXPECT_EQ(inLauncherDir(L"launcher.ini"), install + L"launcher.ini");
    EXPECT_EQ(inWindowsDir(L"Splash.png"),
              appData + L"CORVCOM" + S + L"windows" + S + L"Splash.png");
    EXPECT_EQ(inTmpDir(L"pkg.zip", false), t + L"pkg.zip");
    EXPECT_EQ(inTmpDir(L"unpack", true), t + L"unpack" + S);
    EXPECT_EQ(inTmpDir(L"", true), t);
}

// Both kinds of slash are stripped from the end of the folder before one native separator is
// added, so "dir\/" and "a" join with a single one. An empty name returns the folder untouched,
// extra separators included. An empty folder gives an empty result, not a relative "a".
TEST(JoinPath, TrailingSeparatorsBecomeOne) {
    const std::wstring s(1, S);
    EXPECT_EQ(joinPath(L"D:" + s + L"X" + s + s, L"a.txt"), L"D:" + s + L"X" + s + L"a.txt");
    EXPECT_EQ(joinPath(L"dir\\/", L"a"), L"dir" + s + L"a");
    EXPECT_EQ(joinPath(L"dir" + s + s, L""), L"dir" + s + s);
    EXPECT_EQ(joinPath(L"", L"a"), L"");
    EXPECT_EQ(withTrailingSeparator(L"a" + s + s), L"a" + s);
    EXPECT_EQ(withTrailingSeparator(L""), L"");
}

// The mode picks the folders and their order. Mode 1 looks in config, then in the launcher folder;
// mode 2 finds the windows copy and 3 the config copy, neither falling back to the launcher
// folder; mode 4 takes the launcher copy even when all three exist. Mode 0 prefers windows to
// launcher and ignores config, and the unlisted mode 7 also finds the launcher copy.
TEST_F(StorageLayout, FindFileModes) {
    const std::wstring cfg = inConfigDir(L"f"), lau = inLauncherDir(L"f"), win = inWindowsDir(L"f");
    struct Case {
        int mode;
        std::set<std::wstring> present;
        std::wstring expected;
    };
    const Case cases[] = {
        {1, {cfg, lau}, cfg}, {1, {lau, win}, lau}, {1, {win}, L""}, {2, {win, lau}, win},
        {2, {lau}, L""},      {3, {cfg, lau}, cfg}, {3, {lau}, L""}, {4, {cfg, win, lau}, lau},
        {0, {win, lau}, win}, {0, {lau}, lau},      {7, {lau}, lau}, {0, {cfg}, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::vector<std::wstring> asked;
        // Answers from the row's set instead of the disk, so no files are needed; it hides the
        // fixture's function of the same name.
        auto exists = [&](const std::wstring& p) {
            asked.push_back(p);
            return c.present.count(p) > 0;
        };
        EXPECT_EQ(findFile(L"f", c.mode, exists), c.expected);
    }
}

// Without a predicate the real files decide. The launcher's copy is found first, and once a brand
// copy appears in the windows folder it takes precedence, since the result is not remembered.
TEST_F(StorageLayout, FindFileLooksAtTheDisk) {
    EXPECT_EQ(findFile(L"Launcher_bg.bmp", 0), L"");
    writeFile(fs::path(install) / "Launcher_bg.bmp", "bmp");
    EXPECT_EQ(findFile(L"Launcher_bg.bmp", 0), install + L"Launcher_bg.bmp");
    writeFile(fs::path(windowsDir()) / "Launcher_bg.bmp", "brand");
    EXPECT_EQ(findFile(L"Launcher_bg.bmp", 0), inWindowsDir(L"Launcher_bg.bmp"));
}

// The ending is matched in either case, along with blanks and slashes around it. For " C:\Program
// Files\t(x86)/" the slash, the ending, the tab and the leading blank all go. A path without the
// ending loses just its trailing slash.
TEST(ProgramFilesDir, X86EndingIsDropped) {
    struct Case {
        const wchar_t* folder;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"C:\\Program Files (x86)", L"C:\\Program Files"},
        {L"C:\\Program Files (X86)\\ ", L"C:\\Program Files"},
        {L" C:\\Program Files\t(x86)/", L"C:\\Program Files"},
        {L"C:\\Program Files", L"C:\\Program Files"},
        {L"/opt/", L"/opt"},
        {L"/opt", L"/opt"},
    };
    for (const Case& c : cases) {
        // Each row takes effect because this path, unlike launcherDir, is worked out anew on every
        // call.
        platform::seam::setSpecialFolder(platform::SpecialFolder::programFiles, c.folder);
        EXPECT_EQ(programFilesDir(), c.expected) << c.folder;
    }
    // No fixture cleans up after this test, so it drops its override itself.
    platform::seam::resetAll();
}

// With no known folder the path is built from the SystemDrive variable, here D:, and from C: when
// that is not set either.
TEST(ProgramFilesDir, UnknownFolderFallsBackToTheSystemDrive) {
    const std::wstring s(1, S);
    platform::seam::setSpecialFolder(platform::SpecialFolder::programFiles, L"");
    std::wstring drive = L"D:";
    platform::setEnv(L"SystemDrive", &drive);
    EXPECT_EQ(programFilesDir(), L"D:" + s + L"Program Files");
    platform::unsetEnv(L"SystemDrive");
    EXPECT_EQ(programFilesDir(), L"C:" + s + L"Program Files");
    platform::seam::resetAll();
}

// The comparison ignores case but does not normalise: a trailing separator makes two paths
// different.
TEST(PathEqualsIgnoreCase, ComparesWholePaths) {
    EXPECT_TRUE(pathEqualsIgnoreCase(L"C:\\Program Files\\A", L"c:\\PROGRAM FILES\\a"));
    EXPECT_FALSE(pathEqualsIgnoreCase(L"C:\\A", L"C:\\A\\"));
    EXPECT_TRUE(pathEqualsIgnoreCase(L"", L""));
}

}  // namespace
