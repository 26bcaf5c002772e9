// The space check and the ".delete" sweep work against the launcher's directory, which the
// test layout places in a temporary installation before anything computes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <string>

#include "apply/file_ops.h"
#include "config/storage_layout.h"
#include "core/file_error_sink.h"
#include "core/strings.h"
#include "platform/path.h"
#include "platform/seam/platform_seam.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_layout.h"

namespace Launcher {
namespace {

namespace fs = std::filesystem;
using platform::seam::Call;
using platform::seam::injectFault;
using testsupport::writeFile;

constexpr std::uint64_t kGiB = 1ull << 30;

class LauncherDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        layout = &testsupport::installTestLayout();
        // A fatal failure here keeps the test body from running, so no test creates or sweeps
        // files in some other directory. The empty component adds the trailing separator that
        // launcherDir() ends with.
        ASSERT_EQ(fs::path(launcherDir()), layout->launcher / "");
    }
    // A fault or a fixed free-space count left behind would decide the results of the next test.
    void TearDown() override {
        platform::seam::clearFaults();
        platform::seam::setFreeBytes(std::nullopt);
    }

    // Not owned: points to the layout that installTestLayout returned.
    const testsupport::TestLayout* layout = nullptr;
    testsupport::TempDir tmp;
};

using SpaceTest = LauncherDirTest;

// Equal counts are refused: 10 free for 10 required is a shortage, 11 is enough. Cut to 32 bits, 4
// GiB free would become 0 and fail for 1 byte, and 4 GiB + 1 required would become 1 and pass with
// 2 free.
TEST_F(SpaceTest, FreeSpaceMustExceedTheRequirement) {
    struct Case {
        std::uint64_t free, required;
        RESULT_CODE result;
    } cases[] = {
        {10, 10, NOT_ENOUGH_DISK_FREE_SPACE},
        {11, 10, SUCCESS},
        {0, 0, NOT_ENOUGH_DISK_FREE_SPACE},
        {1, 0, SUCCESS},
        // Beyond 32 bits on both sides: a truncated count would turn these around.
        {4 * kGiB, 1, SUCCESS},
        {2, 4 * kGiB + 1, NOT_ENOUGH_DISK_FREE_SPACE},
        {5 * kGiB, 4 * kGiB + 1, SUCCESS},
        {4 * kGiB + 1, 4 * kGiB + 1, NOT_ENOUGH_DISK_FREE_SPACE},
        {4 * kGiB + 2, 4 * kGiB + 1, SUCCESS},
    };
    const std::wstring dir = tmp.dir();
    for (const Case& c : cases) {
        platform::seam::setFreeBytes(c.free);
        EXPECT_EQ(ensureDirectorySpace(dir.c_str(), c.required, launcherDir()), c.result)
            << c.free << " free, " << c.required << " required";
    }
}

TEST_F(SpaceTest, ShortageIsLoggedWithBothCounts) {
    platform::seam::setFreeBytes(5 * kGiB);
    testsupport::LogCapture log;
    const std::wstring dir = tmp.dir();
    EXPECT_EQ(ensureDirectorySpace(dir.c_str(), 6 * kGiB, launcherDir()),
              NOT_ENOUGH_DISK_FREE_SPACE);
    // 5 GiB is 5 * 1073741824 = 5368709120 bytes and 6 GiB is 6442450944; the free count comes
    // first.
    EXPECT_TRUE(log.contains("Not Enough space 5368709120 < 6442450944 : " + toUtf8(dir)));

    // A failed query counts as no space at all.
    platform::seam::setFreeBytes(std::nullopt);
    // The fixed count is withdrawn above so that the query is really made and can fail. Even a
    // requirement of 0 is then refused, because 0 does not exceed 0.
    injectFault({Call::freeBytes, L""});
    EXPECT_EQ(ensureDirectorySpace(dir.c_str(), 0, launcherDir()), NOT_ENOUGH_DISK_FREE_SPACE);
    EXPECT_TRUE(log.contains("Not Enough space 0 < 0 : " + toUtf8(dir)));
}

TEST_F(SpaceTest, TheDirectoryIsCreatedWithItsParents) {
    const std::wstring s(1, platform::kPathSeparator);
    const std::wstring dir = tmp.dir() + L"a" + s + L"b" + s;
    EXPECT_EQ(ensureDirectorySpace(dir.c_str(), 1, launcherDir()), SUCCESS)
        << "the real volume has room";
    EXPECT_TRUE(fs::is_directory(tmp.path() / "a" / "b"));
    EXPECT_EQ(ensureDirectorySpace(nullptr, 1, launcherDir()), INVALID_PARAM_DEST);
    EXPECT_EQ(ensureDirectorySpace(L"", 1, launcherDir()), INVALID_PARAM_DEST);
}

// The error code depends on the place: below the directory given as third argument it is
// FAIL_TO_CREATE_DIRECTORY, elsewhere FAIL_TO_INIT_STORAGE.
TEST_F(SpaceTest, ADirectoryThatCannotBeCreatedNamesWhereItIs) {
    const std::wstring s(1, platform::kPathSeparator);
    std::wstring inLauncher = std::wstring(launcherDir()) + L"Game" + s + L"sub" + s;
    // On a case-sensitive file system the upper-case path names another folder, yet it still has
    // to count as inside the launcher directory.
    std::wstring upper = inLauncher;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    const std::wstring elsewhere = tmp.dir() + L"storage" + s;
    // The empty fragment matches any path, so every directory creation fails from here on.
    injectFault({Call::makeDirectory, L""});
    EXPECT_EQ(ensureDirectorySpace(inLauncher.c_str(), 1, launcherDir()), FAIL_TO_CREATE_DIRECTORY);
    EXPECT_EQ(ensureDirectorySpace(upper.c_str(), 1, launcherDir()), FAIL_TO_CREATE_DIRECTORY)
        << "case ignored";
    EXPECT_EQ(ensureDirectorySpace(elsewhere.c_str(), 1, launcherDir()), FAIL_TO_INIT_STORAGE);
    EXPECT_FALSE(fs::exists(layout->launcher / "Game" / "sub"));
}

class SweepTest : public LauncherDirTest {
protected:
    // The launcher directory is shared between tests, so a file left here would be met by the next
    // sweep. Files already swept are simply not found.
    void TearDown() override {
        for (const fs::path& p : created) {
            std::error_code ec;
            // The error_code form does not throw when a removal fails, so the remaining entries
            // are still cleaned up.
            fs::remove_all(p, ec);
        }
        LauncherDirTest::TearDown();
    }
    void make(const fs::path& p) {
        writeFile(p, "x");
        created.push_back(p);
    }

    std::vector<fs::path> created;
};

// The match ignores case, as old.DELETE00 shows, and the sweep does not enter subfolders: the
// leftovers in Game and Loader stay.
TEST_F(SweepTest, RemovesTheLeftoversBesideTheLauncherOnly) {
    const fs::path dir = layout->launcher;
    for (const char* name : {"launcher.exe.delete07", "old.DELETE00", "launcher.exe", "notes.txt",
                             "Game/data.pak.delete01", "Loader/ROviv.exe.delete00"})
        make(dir / name);
    // make records only the file itself, so the folders that came with it are added by hand.
    created.push_back(dir / "Game");
    created.push_back(dir / "Loader");

    sweepDeleteFiles(launcherDir());
    EXPECT_FALSE(fs::exists(dir / "launcher.exe.delete07"));
    EXPECT_FALSE(fs::exists(dir / "old.DELETE00"));
    for (const char* kept :
         {"launcher.exe", "notes.txt", "Game/data.pak.delete01", "Loader/ROviv.exe.delete00"})
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;
}

TEST_F(SweepTest, AComponentFolderIsSweptThroughoutButTheKeptEntriesAndLinks) {
    const fs::path game = layout->launcher / "Game";
    created.push_back(game);
    for (const char* name : {"data.pak.delete00", "data/deep/er/model.bin.delete17",
                             "AA.Storage/save.dat.delete00", "data/model.bin"})
        make(game / name);
    testsupport::TempDir outside;
    writeFile(outside.path() / "theirs.delete00", "x");
    const bool linked = testsupport::symlinksAvailable();
    if (linked)
        fs::create_directory_symlink(outside.path(), game / "linked");

    sweepDeleteFilesBelow(game.wstring(), {L"aa.storage"});
    EXPECT_FALSE(fs::exists(game / "data.pak.delete00"));
    EXPECT_FALSE(fs::exists(game / "data/deep/er/model.bin.delete17"));
    for (const char* kept : {"AA.Storage/save.dat.delete00", "data/model.bin"})
        EXPECT_TRUE(fs::exists(game / kept)) << kept;
    EXPECT_TRUE(fs::exists(outside.path() / "theirs.delete00")) << "links are not followed";
    if (linked)
        fs::remove(game / "linked");
}

TEST_F(SweepTest, AFileStillInUseStaysAndTheSweepGoesOn) {
    const fs::path dir = layout->launcher;
    make(dir / "a.exe.delete00");
    make(dir / "b.exe.delete00");
    make(dir / "c.exe.delete00");
    injectFault({Call::removeEntry, L"b.exe"});
    std::vector<std::string> reported;
    // The sink keeps a reference to the local vector, so it has to be replaced before the test
    // ends.
    setFileErrorSink([&](const char* where, long, const char*) { reported.push_back(where); });
    testsupport::LogCapture log;
    sweepDeleteFiles(launcherDir());
    setFileErrorSink({});

    EXPECT_FALSE(fs::exists(dir / "a.exe.delete00"));
    EXPECT_TRUE(fs::exists(dir / "b.exe.delete00"));
    EXPECT_FALSE(fs::exists(dir / "c.exe.delete00"));
    // One failed removal gives one report; the other two files are gone in whatever order the
    // folder is listed.
    EXPECT_EQ(reported, std::vector<std::string>{"remove"});
    EXPECT_TRUE(log.contains("deleting " + (dir / "b.exe.delete00").string()));

    platform::seam::clearFaults();
    sweepDeleteFiles(launcherDir());
    EXPECT_FALSE(fs::exists(dir / "b.exe.delete00")) << "the next sweep removes it";
}

}  // namespace
}  // namespace Launcher
