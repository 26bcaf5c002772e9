// Entries set aside while a directory is emptied, and those an interrupted run left behind.
#include "update/backup_keeper.h"

#include "platform/path.h"
#include "tests/support/log_capture.h"
#include "tests/update/update_fixture.h"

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
    std::wstring sourceDir() const { return source.wstring() + platform::kPathSeparator; }
    std::wstring backupDirText() const { return backup().wstring(); }
    fs::path source;
};

// An older run set entries aside; one of them was made again since (the game recreated its
// settings): both copies stay, the set-aside one under a recovered name.
TEST_F(BackupKeeper, LeftoversGoHomeAndAClashKeepsBoth) {
    writeTree(backup(), {{"AA.Storage/save.dat", "set aside by a killed run"},
                         {"windows/w.ini", "set-aside settings"},
                         {".rum", "r"}});
    writeTree(source, {{"windows.recovered00", "recovered by an earlier run"}});
    fs::remove_all(source / "AA.Storage");
    testsupport::LogCapture log;
    EXPECT_EQ(CBackupKeeper::recoverLeftovers(sourceDir(), backupDirText()), SUCCESS);
    EXPECT_EQ(readTree(source), (FileTree{{"AA.Storage/save.dat", "set aside by a killed run"},
                                          {"windows/w.ini", "w"},
                                          {"windows.recovered00", "recovered by an earlier run"},
                                          {"windows.recovered01/w.ini", "set-aside settings"},
                                          {".rum", "r"},
                                          {"other.txt", "o"}}));
    EXPECT_TRUE(fs::is_empty(backup()));
    EXPECT_TRUE(log.contains("restore left over " + (backup() / "windows").string() + " as " +
                             (source / "windows.recovered01").string()));
    fs::remove_all(backup());
    EXPECT_EQ(CBackupKeeper::recoverLeftovers(sourceDir(), backupDirText()), SUCCESS)
        << "no backup directory";
}

TEST_F(BackupKeeper, LeftoverThatCannotGoHomeFailsTheGameUpdate) {
    writeTree(backup(), {{".rum/state", "r"}});
    platform::seam::injectFault({Call::movePath, L".rum"});
    EXPECT_EQ(CBackupKeeper::recoverLeftovers(sourceDir(), backupDirText()),
              FAIL_TO_KEEP_LAUNCHER_STORAGE);
    EXPECT_EQ(Update(app_game, &driver), FAIL_TO_KEEP_LAUNCHER_STORAGE)
        << "before the manifest is asked for";
    platform::seam::clearFaults();
    EXPECT_EQ(readTree(backup()), (FileTree{{".rum/state", "r"}}));
    EXPECT_EQ(Update(app_game, &driver), NOT_COMPLETE) << "home now; the loader never started";
    EXPECT_TRUE(fs::exists(game() / ".rum" / "state"));
}

// The kept entries never leave the game directory, so a clean-up needs no move at all (the
// backup may sit on another volume); any case of their names is kept.
TEST_F(BackupKeeper, CleanDestKeepsThePlayersEntriesInPlaceAndMovesNothing) {
    writeTree(game(), {{"AA.Storage/save.dat", "save"},
                       {"Windows/w.ini", "w"},
                       {".rum", "r"},
                       {"game.bin", "g"},
                       {"data/a.txt", "a"}});
    platform::seam::injectFault({Call::movePath});
    EXPECT_EQ(cleanDest(app_game, game().wstring() + platform::kPathSeparator), SUCCESS);
    EXPECT_EQ(readTree(game()),
              (FileTree{{"AA.Storage/save.dat", "save"}, {"Windows/w.ini", "w"}, {".rum", "r"}}));
    EXPECT_TRUE(!fs::exists(backup()) || fs::is_empty(backup()));
}

// A dangling link holds no data: it does not keep data from home.
TEST_F(BackupKeeper, DanglingLinksDoNotStandInTheWay) {
    SKIP_WITHOUT_SYMLINKS();
    writeTree(backup(), {{"windows/w.ini", "set aside"}});
    fs::create_directories(game());
    fs::create_symlink("nowhere", game() / "windows");
    EXPECT_EQ(CBackupKeeper::recoverLeftovers(game().wstring() + platform::kPathSeparator,
                                              backupDirText()),
              SUCCESS);
    EXPECT_EQ(readTree(game()), (FileTree{{"windows/w.ini", "set aside"}}));
}

}  // namespace
}  // namespace updatetest
