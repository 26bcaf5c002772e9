// Entries set aside while a directory is emptied, and those an interrupted run left behind.
#include "update/backup_keeper.h"

#include "tests/update/update_fixture.h"
#include "update/seam/component_update_seam.h"

namespace updatetest {
namespace {

using namespace Launcher;
using platform::seam::Call;
using testsupport::readTree;
using testsupport::writeTree;

class BackupKeeper : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        source = root.path() / "source";
        writeTree(source,
                  {{"AA.Storage/save.dat", "save"}, {"windows/w.ini", "w"}, {"other.txt", "o"}});
    }
    std::wstring sourceDir() const { return source.wstring() + L"/"; }
    std::wstring backupDirText() const { return backup().wstring(); }
    fs::path source;
};

TEST_F(BackupKeeper, KeepsNamedEntriesAndPutsThemBack) {
    CBackupKeeper keeper(sourceDir(), backupDirText());
    EXPECT_EQ(keeper.keep({L"AA.Storage", L"windows", L".rum"}), 2u) << "a missing one is skipped";
    EXPECT_EQ(readTree(source), (FileTree{{"other.txt", "o"}}));
    EXPECT_EQ(readTree(backup()),
              (FileTree{{"AA.Storage/save.dat", "save"}, {"windows/w.ini", "w"}}));
    EXPECT_TRUE(keeper.restore());
    EXPECT_TRUE(keeper.moved.empty());
    EXPECT_EQ(readTree(source).size(), 3u);
    EXPECT_TRUE(fs::is_empty(backup()));
}

TEST_F(BackupKeeper, DestructorPutsEntriesBack) {
    {
        CBackupKeeper keeper(sourceDir(), backupDirText());
        keeper.keep({L"windows"});
        EXPECT_FALSE(fs::exists(source / "windows"));
    }
    EXPECT_TRUE(fs::exists(source / "windows" / "w.ini"));
    EXPECT_EQ(CBackupKeeper(sourceDir(), L"").keep({L"windows"}), 0u) << "no backup directory";
}

TEST_F(BackupKeeper, EntryThatCannotGoBackStaysInTheBackup) {
    CBackupKeeper keeper(sourceDir(), backupDirText());
    keeper.keep({L"AA.Storage"});
    platform::seam::injectFault({Call::movePath, L"AA.Storage"});
    EXPECT_FALSE(keeper.restore());
    platform::seam::clearFaults();
    EXPECT_TRUE(fs::exists(backup() / "AA.Storage" / "save.dat"));
}

TEST_F(BackupKeeper, LeftoversGoHomeAndDuplicatesAreDropped) {
    writeTree(backup(), {{"AA.Storage/save.dat", "set aside by a killed run"},
                         {"windows/w.ini", "stale copy"},
                         {".rum/state", "r"}});
    fs::remove_all(source / "AA.Storage");
    EXPECT_EQ(CBackupKeeper::recoverLeftovers(sourceDir(), backupDirText()), SUCCESS);
    EXPECT_EQ(readTree(source), (FileTree{{"AA.Storage/save.dat", "set aside by a killed run"},
                                          {"windows/w.ini", "w"},
                                          {".rum/state", "r"},
                                          {"other.txt", "o"}}));
    EXPECT_TRUE(fs::is_empty(backup()));
    fs::remove_all(backup());
    EXPECT_EQ(CBackupKeeper::recoverLeftovers(sourceDir(), backupDirText()), SUCCESS)
        << "no backup directory";
}

TEST_F(BackupKeeper, LeftoverThatCannotGoHomeFailsTheGameUpdate) {
    writeTree(backup(), {{".rum/state", "r"}});
    platform::seam::injectFault({Call::movePath, L".rum"});
    EXPECT_EQ(CBackupKeeper::recoverLeftovers(sourceDir(), backupDirText()),
              FAIL_TO_KEEP_LAUNCHER_STORAGE);
    EXPECT_EQ(Update(app_game), FAIL_TO_KEEP_LAUNCHER_STORAGE)
        << "before the manifest is asked for";
    platform::seam::clearFaults();
    EXPECT_EQ(readTree(backup()), (FileTree{{".rum/state", "r"}}));
    EXPECT_EQ(Update(app_game), NOT_COMPLETE) << "home now; the loader never started";
    EXPECT_TRUE(fs::exists(game() / ".rum" / "state"));
}

// Emptying the game directory must not take a kept entry with it.
TEST_F(BackupKeeper, CleanDestStopsWhenAKeptEntryCannotBeSetAside) {
    writeTree(game(), {{"AA.Storage/save.dat", "save"}, {"game.bin", "g"}});
    platform::seam::injectFault({Call::movePath, L"AA.Storage"});
    EXPECT_EQ(cleanDest(app_game, game().wstring() + L"/"), FAIL_TO_KEEP_LAUNCHER_STORAGE);
    EXPECT_EQ(readTree(game()), (FileTree{{"AA.Storage/save.dat", "save"}, {"game.bin", "g"}}))
        << "nothing was removed";
}

TEST_F(BackupKeeper, CleanDestFailsWhenAKeptEntryCannotGoBack) {
    writeTree(game(), {{"AA.Storage/save.dat", "save"}, {"game.bin", "g"}});
    Launcher::seam::setAfterKeepHook([] {
        platform::seam::injectFault({Call::movePath, L"AA.Storage"});
    });
    EXPECT_EQ(cleanDest(app_game, game().wstring() + L"/"), FAIL_TO_KEEP_LAUNCHER_STORAGE);
    platform::seam::clearFaults();
    EXPECT_EQ(readTree(game()), FileTree{});
    EXPECT_EQ(readTree(backup()), (FileTree{{"AA.Storage/save.dat", "save"}}))
        << "it waits for the next run";
}

// A dangling link holds no data: it neither blocks a full update nor keeps data from home.
TEST_F(BackupKeeper, DanglingLinksDoNotStandInTheWay) {
    SKIP_WITHOUT_SYMLINKS();
    writeTree(game(), {{"game.bin", "g"}});
    fs::create_symlink("nowhere", game() / "windows");
    EXPECT_EQ(cleanDest(app_game, game().wstring() + L"/"), SUCCESS);
    EXPECT_TRUE(fs::is_empty(game()));

    writeTree(backup(), {{"windows/w.ini", "set aside"}});
    fs::create_symlink("nowhere", game() / "windows");
    EXPECT_EQ(CBackupKeeper::recoverLeftovers(game().wstring() + L"/", backupDirText()), SUCCESS);
    EXPECT_EQ(readTree(game()), (FileTree{{"windows/w.ini", "set aside"}}));
}

}  // namespace
}  // namespace updatetest
