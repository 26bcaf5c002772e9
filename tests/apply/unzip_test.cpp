#include "apply/unzip.h"
#include "config/storage_layout.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "apply/entry_names.h"
#include "apply/zip_host.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/seam/platform_seam.h"
#include "tests/support/apply_fixtures.h"
#include "tests/support/junction.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_driver.h"

namespace Launcher {
namespace {

namespace fs = std::filesystem;
using testsupport::dosEntry;
using testsupport::unixDirectory;
using testsupport::unixFile;
using testsupport::unixLink;
using testsupport::ZipEntrySpec;

// 100 MiB (100 * 1024 * 1024), the space that must remain beyond the unpacked total. The
// free-space tests check the exact boundary, so this must equal the margin used by the unpacking
// code.
constexpr std::uint64_t kMargin = 104857600;

// Gives each test an empty destination, a second directory that escaping entries would reach, and
// a path for the archive, all under one temporary root.
class UnzipTest : public ::testing::Test {
protected:
    // Events left over from an earlier test would be counted by this one, so the queue is emptied
    // first.
    void SetUp() override {
        testsupport::takeQueuedEvents();
        dest = tmp.path() / "dest";
        outside = tmp.path() / "outside";
        fs::create_directories(dest);
        fs::create_directories(outside);
        zip = tmp.path() / "package.zip";
    }
    // Faults and the simulated free space are not owned by the fixture object; left in place they
    // would change the next test.
    void TearDown() override {
        platform::seam::clearFaults();
        platform::seam::setFreeBytes(std::nullopt);
        testsupport::takeQueuedEvents();
    }

    // The trailing separator is part of the form in which the destination is passed to
    // unzipPackage and checkPackage throughout these tests.
    std::wstring destDir() const { return dest.wstring() + platform::kPathSeparator; }
    // Overwrites the archive and unpacks it into dest without clearing dest first, so a second
    // call in the same test works on top of what the first one left. run is null except where a
    // test watches progress or cancels.
    RESULT_CODE unzip(const std::vector<ZipEntrySpec>& entries, RunServices* run = nullptr) {
        testsupport::writeZip(zip, entries);
        return unzipPackage(zip.wstring().c_str(), destDir().c_str(), Launcher::launcherDir(), run);
    }
    // Takes the whole queue and keeps the events named unzipError. Events with other names are
    // lost, so a test that needs those has to call takeQueuedEvents itself.
    std::vector<testsupport::QueuedEvent> unzipErrors() {
        return testsupport::eventsNamed(testsupport::takeQueuedEvents(), "unzipError");
    }

    testsupport::TempDir tmp;
    // outside lies beside dest, so "../outside" seen from dest leads to it.
    fs::path dest, outside, zip;
};

TEST_F(UnzipTest, UnixTreeWithNestedDirectoriesExtractsThroughTemporaryNames) {
    const std::string big = testsupport::randomBytes(300000, 1);
    // data/levels has no directory entry of its own, so its parents must be created when the file
    // is reached.
    ASSERT_EQ(unzip({unixDirectory("bin/"), unixFile("bin/tool", "#!/bin/sh\n", 0100755),
                     unixFile("data/levels/one.dat", big), unixFile("readme.txt", "hello")}),
              SUCCESS);
    EXPECT_EQ(testsupport::readFile(dest / "data/levels/one.dat"), big);
    EXPECT_EQ(testsupport::readFile(dest / "readme.txt"), "hello");
    EXPECT_TRUE(fs::is_directory(dest / "bin"));
    EXPECT_FALSE(testsupport::hasTempLeftovers(dest));
    // Programs stay runnable; plain files get no execute bit.
    if (testsupport::kPermissionBits) {
        // 0100755 is a regular file with rwxr-xr-x, so owner and others must both be able to
        // execute it.
        const auto toolPerms = fs::status(dest / "bin/tool").permissions();
        EXPECT_NE(toolPerms & fs::perms::owner_exec, fs::perms::none);
        EXPECT_NE(toolPerms & fs::perms::others_exec, fs::perms::none);
        EXPECT_EQ(fs::status(dest / "readme.txt").permissions() & fs::perms::owner_exec,
                  fs::perms::none);
    }
    // File times come from the entry's local date.
    const auto mtime = fs::last_write_time(dest / "readme.txt");
    // The epoch of the file clock is unspecified, so the time is converted to system time before
    // whole seconds are compared.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                          .count();
    EXPECT_EQ(secs, testsupport::fixtureEntryTime());
    EXPECT_TRUE(unzipErrors().empty());
}

TEST_F(UnzipTest, DosAttributesMakeFilesAndDirectoriesAndNeverLinks) {
    // 0x01 is the DOS read-only bit, 0x10 the directory bit and 0x20 the archive bit. The last
    // entry also carries a Unix symlink mode in its high half, which must be ignored for a DOS
    // entry: it becomes a plain file containing "data".
    ASSERT_EQ(unzip({dosEntry("readonly.txt", "ro", 0x01),
                     dosEntry("folder", "", 0x10),  // directory bit, no trailing "/"
                     dosEntry("looks_like_link", "data", (0120777u << 16) | 0x20)}),
              SUCCESS);
    EXPECT_TRUE(fs::is_regular_file(dest / "readonly.txt"));
    EXPECT_EQ(testsupport::readFile(dest / "readonly.txt"), "ro");
    EXPECT_TRUE(fs::is_directory(dest / "folder"));
    EXPECT_FALSE(fs::is_symlink(dest / "looks_like_link"));
    EXPECT_EQ(testsupport::readFile(dest / "looks_like_link"), "data");
}

TEST(ZipHostTest, AttributeRulesPerHost) {
    // The high byte of the version selects the rules: 0x00 for DOS and 0x03 for Unix. 0x0B gets
    // neither of those two classes, yet the last loop shows that it reads attributes the way Unix
    // does.
    const ZipHost& dos = ZipHost::forVersionMadeBy(0x0014);
    const ZipHost& unix = ZipHost::forVersionMadeBy(0x0314);
    const ZipHost& other = ZipHost::forVersionMadeBy(0x0B14);
    EXPECT_NE(dynamic_cast<const CZipHost_Win*>(&dos), nullptr);
    EXPECT_NE(dynamic_cast<const CZipHost_Unix*>(&unix), nullptr);
    EXPECT_EQ(dynamic_cast<const CZipHost_Win*>(&other), nullptr);
    EXPECT_EQ(dynamic_cast<const CZipHost_Unix*>(&other), nullptr);

    // The read-only bit takes away write permission: 0666 becomes 0444, and the directory mode
    // 040777 becomes 040555. The high half of the last row, 0xA1FF, is 0120777 in octal, a Unix
    // symlink mode; the result is still 0444 because only the DOS bits count.
    struct Case {
        std::uint32_t attributes;
        std::uint32_t mode;
        bool directory;
    } dosCases[] = {
        {0x00, 0666, false},  {0x01, 0444, false}, {0x10, 040777, true},
        {0x11, 040555, true}, {0x20, 0666, false}, {0xA1FF0000u | 0x01, 0444, false},
    };
    for (const Case& c : dosCases) {
        EXPECT_EQ(dos.mode(c.attributes), c.mode) << std::hex << c.attributes;
        EXPECT_EQ(dos.isDirectory(c.attributes), c.directory) << std::hex << c.attributes;
        EXPECT_FALSE(dos.isSymlink(c.attributes));
    }
    // For these hosts the mode is the upper 16 bits of the attributes, so 0100644 << 16 gives back
    // 0100644 and the type bits in it decide between directory, link and file.
    for (const ZipHost* host : {&unix, &other}) {
        EXPECT_EQ(host->mode(0100644u << 16), 0100644u);
        EXPECT_TRUE(host->isDirectory(040755u << 16));
        EXPECT_FALSE(host->isDirectory(0x10));  // DOS bits mean nothing here
        EXPECT_TRUE(host->isSymlink(0120777u << 16));
        EXPECT_FALSE(host->isSymlink(0100644u << 16));
    }
}

TEST_F(UnzipTest, UnixSymlinkEntryBecomesALinkAndItsFailureIsNotFatal) {
    SKIP_WITHOUT_SYMLINKS();
    // A link target is resolved from the link's own directory, so "real.so" leads to lib/real.so
    // and reading the alias yields "elf".
    ASSERT_EQ(unzip({unixFile("lib/real.so", "elf"), unixLink("lib/alias.so", "real.so")}),
              SUCCESS);
    ASSERT_TRUE(fs::is_symlink(dest / "lib/alias.so"));
    EXPECT_EQ(fs::read_symlink(dest / "lib/alias.so"), "real.so");
    EXPECT_EQ(testsupport::readFile(dest / "lib/alias.so"), "elf");

    fs::remove_all(dest / "lib");
    // With link creation failing, the run still returns SUCCESS and goes on to the next entry;
    // only the link itself is missing.
    platform::seam::injectFault({platform::seam::Call::makeSymlink, L"alias", 0, -1});
    EXPECT_EQ(unzip({unixLink("lib/alias.so", "real.so"), unixFile("after.txt", "x")}), SUCCESS);
    EXPECT_FALSE(fs::is_symlink(dest / "lib/alias.so"));
    EXPECT_TRUE(fs::exists(dest / "after.txt"));
}

TEST_F(UnzipTest, FileReplacesADirectoryOfTheSameName) {
    testsupport::writeFile(dest / "config/old.ini", "old");
    // The directory goes together with its contents, here config/old.ini, to make room for the
    // file.
    ASSERT_EQ(unzip({unixFile("config", "now a file")}), SUCCESS);
    EXPECT_EQ(testsupport::readFile(dest / "config"), "now a file");

    testsupport::writeFile(dest / "cache/x", "x");
    // If the directory cannot be removed, the entry fails with a result code of its own and the
    // directory stays. The reason is written to the log, and no unzipError event is queued.
    platform::seam::injectFault({platform::seam::Call::removeTree, L"cache", 0, -1});
    testsupport::LogCapture log;
    EXPECT_EQ(unzip({unixFile("cache", "file")}), FAIL_TO_REMOVE_DIRECTORY);
    EXPECT_TRUE(
        log.contains("\n\t- exists directory to write file : " + (dest / "cache").string()));
    EXPECT_TRUE(fs::is_directory(dest / "cache"));
    EXPECT_TRUE(unzipErrors().empty());
}

TEST_F(UnzipTest, FileThatCannotBeRemovedIsMovedAsideAndReplaced) {
    testsupport::writeFile(dest / "game.exe", "old build");
    // As on Windows for a running program: neither a rename over it (the plain one, then the
    // durable one) nor its removal works, but it can be moved.
    platform::seam::injectFault({platform::seam::Call::movePath, L"game.exe.tmp", 0, 2});
    platform::seam::injectFault({platform::seam::Call::removeEntry, L"game.exe"});
    // The fault covers two moves, so once the old file has been moved to game.exe.delete00 the
    // temporary can still be given the name that became free.
    ASSERT_EQ(unzip({unixFile("game.exe", "new build")}), SUCCESS);
    EXPECT_EQ(testsupport::readFile(dest / "game.exe"), "new build");
    EXPECT_EQ(testsupport::readFile(dest / "game.exe.delete00"), "old build");
}

TEST_F(UnzipTest, ArchiveWithoutEntriesFails) {
    // minizip does not look for the end record at offset 0, so a bare 22-byte archive does
    // not even open; this one carries a leading stub, as self-extracting archives do.
    testsupport::writeZip(zip, {});
    testsupport::writeFile(zip, "stub" + testsupport::readFile(zip));
    EXPECT_EQ(
        unzipPackage(zip.wstring().c_str(), destDir().c_str(), Launcher::launcherDir(), nullptr),
        FAIL_TO_UNZIP);
    auto events = unzipErrors();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].logClass, "error");
    EXPECT_EQ(events[0].keys(), (std::vector<std::string>{"s@rz", "s@fn", "s@result", "s@api"}));
    // minizip reads the end record where the first central header would be.
    EXPECT_EQ(events[0].get("s@rz"), "UNZ_BADZIPFILE");
    EXPECT_EQ(events[0].get("s@fn"), zip.string());
    EXPECT_EQ(events[0].get("s@result"), "FAIL_TO_UNZIP");
    EXPECT_EQ(events[0].get("s@api"), "unzGoToFirstFile");
}

TEST_F(UnzipTest, NamesLeavingTheDestinationAreRefusedAndWriteNothing) {
    const std::string abs = (outside / "abs.txt").string();
    const char* names[] = {
        "../evil.txt", "a/../../evil.txt", "..\\evil.txt", "a\\..\\..\\evil.txt", "C:/evil.txt",
        "c:evil.txt", "//server/share/evil.txt", "\\\\server\\x", "\\rooted.txt",
        "/absolute-root.txt",
        // Names Windows cannot store: devices, streams, trimmed and forbidden characters.
        "CON", "nul.txt", "sub/Aux.tar.gz", "prn", "COM1", "lpt9.log", "COM\xC2\xB9", "con .txt",
        "file.txt:stream", "dir:x/a", "trailing.", "blank ", "dir./a", "a<b", "a>b", "a\"b", "a|b",
        "what?", "star*", "tab\there", "esc\x1B"};
    std::vector<std::string> all(std::begin(names), std::end(names));
    all.push_back(abs);
    for (const std::string& name : all) {
        SCOPED_TRACE(name);
        EXPECT_EQ(unzip({unixFile("first.txt", "1"), unixFile(name, "evil")}), FAIL_TO_UNZIP);
        EXPECT_TRUE(fs::exists(dest / "first.txt"));  // entries before the failure stay
        auto events = unzipErrors();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].keys(), (std::vector<std::string>{"s@fn", "s@result", "s@api"}));
        EXPECT_EQ(events[0].get("s@result"), "FAIL_TO_UNZIP");
        EXPECT_EQ(events[0].get("s@api"), "_unZipCurrentFile");
    }
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(tmp.path() / "evil.txt"));
    EXPECT_FALSE(fs::exists("/absolute-root.txt"));
    EXPECT_EQ(testsupport::snapshotTree(dest),
              (std::map<std::string, std::string>{{"first.txt", "1"}}));
}

TEST(EntryNamesTest, NamesWindowsCannotStore) {
    const char* refused[] = {
        "CON",         "con.txt",  "a/NUL", "AUX.tar.gz", "Prn.",   "COM9",    "LPT1.x",
        "lpt\xC2\xB3", "CON .txt", "a:b",   "trail.",     "blank ", "a. /b",   "<",
        ">",           "\"",       "|",     "?",          "*",      "ctl\x01", "d\x7F\x1F/x"};
    for (const char* name : refused)
        EXPECT_TRUE(unstorableName(name)) << name;
    const char* stored[] = {"CONSOLE", "con_x.txt",   "CONx",  "COM0",
                            "LPT10",   "COM1x.txt",   "nul-x", ".rum",
                            "./a",     ".//./b",      "a/b/",  "a.b.c",
                            " lead",   "caf\xC3\xA9", "x\x7F", "AA.Storage/save.dat"};
    for (const char* name : stored)
        EXPECT_FALSE(unstorableName(name)) << name;
}

// Common tools write "./" first (bsdtar) or directory names ending in "/" without a
// directory attribute (jar).
TEST_F(UnzipTest, DestinationNamesAreSkippedAndTrailingSeparatorsMakeDirectories) {
    // "./", the empty name and ".//./" all reduce to the destination itself, so they create
    // nothing and are no error. "plain/" has the mode of a regular file, but its trailing slash
    // makes it a directory. "./a.txt" ends up as a.txt.
    ASSERT_EQ(unzip({unixDirectory("./"), unixFile("", ""), dosEntry(".//./", "", 0),
                     dosEntry("META-INF/", "", 0), unixFile("plain/", "", 0100644),
                     unixFile("./a.txt", "a"), dosEntry("META-INF/MANIFEST.MF", "m", 0x20)}),
              SUCCESS);
    // Directories appear with the value "<dir>", so comparing the whole map also catches an extra
    // file or directory.
    EXPECT_EQ(testsupport::snapshotTree(dest),
              (std::map<std::string, std::string>{{"META-INF", "<dir>"},
                                                  {"META-INF/MANIFEST.MF", "m"},
                                                  {"a.txt", "a"},
                                                  {"plain", "<dir>"}}));
    EXPECT_TRUE(unzipErrors().empty());
}

// The launcher updates its own directory: a failing entry must not delete the running copy.
TEST_F(UnzipTest, FailingEntryThatIsTheRunningProgramKeepsTheOldFile) {
    testsupport::writeFile(dest / "launcher.exe", "running build");
    testsupport::writeFile(dest / "other.exe", "old other");
    platform::seam::setModulePath((dest / "launcher.exe").wstring());
    for (const char* name : {"launcher.exe", "other.exe"}) {
        SCOPED_TRACE(name);
        ZipEntrySpec entry = unixFile(name, testsupport::randomBytes(5000, 6), 0100755);
        entry.deflate = false;
        testsupport::writeZip(zip, {entry});
        std::string bytes = testsupport::readFile(zip);
        bytes[bytes.find(entry.data.substr(0, 64)) + 100] ^= 0x5A;
        testsupport::writeFile(zip, bytes);
        EXPECT_EQ(unzipPackage(zip.wstring().c_str(), destDir().c_str(), Launcher::launcherDir(),
                               nullptr),
                  FAIL_TO_READ_ZIP_ITEM);
    }
    platform::seam::setModulePath(std::nullopt);
    EXPECT_EQ(testsupport::snapshotTree(dest),
              (std::map<std::string, std::string>{{"launcher.exe", "running build"}}));
    EXPECT_FALSE(testsupport::hasTempLeftovers(dest));
}

TEST_F(UnzipTest, NamesAndLinkTargetsWithANulByteAreRefused) {
    // The system would see "dest/.." and "../outside": the text before the NUL.
    testsupport::writeFile(tmp.path() / "keep.txt", "keep");
    testsupport::writeZip(zip, {unixFile("..X/evil.txt", "evil")});
    std::string bytes = testsupport::readFile(zip);
    for (size_t at; (at = bytes.find("..X/")) != std::string::npos;)
        bytes[at + 2] = '\0';  // in the local and the central header
    testsupport::writeFile(zip, bytes);
    EXPECT_EQ(
        unzipPackage(zip.wstring().c_str(), destDir().c_str(), Launcher::launcherDir(), nullptr),
        FAIL_TO_UNZIP);
    EXPECT_EQ(unzipErrors().size(), 1u);

    EXPECT_EQ(unzip({unixLink("esc", std::string("../outside\0/ok", 14))}), FAIL_TO_UNZIP);
    EXPECT_EQ(unzipErrors().size(), 1u);
    EXPECT_EQ(testsupport::readFile(tmp.path() / "keep.txt"), "keep");
    EXPECT_TRUE(fs::is_empty(dest));
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(UnzipTest, HostileLinksAreRefusedAndNothingIsWrittenThroughALink) {
    SKIP_WITHOUT_SYMLINKS();
    struct Case {
        const char* what;
        std::vector<ZipEntrySpec> entries;
    } cases[] = {
        {"parent escape", {unixLink("esc", "../outside")}},
        {"deep parent escape", {unixLink("a/esc", "b/../../../outside")}},
        {"absolute target", {unixLink("esc", outside.string())}},
        {"drive target", {unixLink("esc", "C:\\Windows")}},
        {"network target", {unixLink("esc", "\\\\server\\share")}},
        {"file through an inside link", {unixLink("sub", "real"), unixFile("sub/x.txt", "x")}},
        {"directory through a link", {unixLink("d", "real"), unixDirectory("d/inner/")}},
        {"link through a link", {unixLink("d", "real"), unixLink("d/l", "x")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dest);
        fs::create_directories(dest / "real");
        EXPECT_EQ(unzip(c.entries), FAIL_TO_UNZIP);
        auto events = unzipErrors();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].get("s@api"), "_unZipCurrentFile");
        EXPECT_TRUE(fs::is_empty(dest / "real"));
        EXPECT_TRUE(fs::is_empty(outside));
    }
}

// A link the player made (a folder moved to another disk) is neither followed nor removed:
// what the package has below it is left out, the rest is installed.
TEST_F(UnzipTest, EntriesThroughALinkThatWasThereAreSkippedAndTheLinkStays) {
    SKIP_WITHOUT_SYMLINKS();
    for (unsigned workers : {0u, 4u}) {
        SCOPED_TRACE(workers);
        fs::remove_all(dest);
        fs::create_directories(dest / "real");
        fs::create_directory_symlink(outside, dest / "moved");
        fs::create_directory_symlink(dest / "real", dest / "inside");
        testsupport::writeZip(zip, {unixFile("moved/x.txt", "x"), unixDirectory("moved/sub/"),
                                    unixFile("inside/deeper/y.txt", "y"),
                                    unixLink("moved/l", "x.txt"), unixFile("after.txt", "after")});
        testsupport::LogCapture log;
        ASSERT_EQ(unzipPackage(zip.wstring().c_str(), destDir().c_str(), Launcher::launcherDir(),
                               nullptr, workers),
                  SUCCESS);
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_TRUE(fs::is_empty(dest / "real"));
        EXPECT_TRUE(fs::is_symlink(dest / "moved"));
        EXPECT_TRUE(fs::is_symlink(dest / "inside"));
        EXPECT_EQ(testsupport::readFile(dest / "after.txt"), "after");
        EXPECT_TRUE(log.contains("skip " + (dest / "moved" / "x.txt").string() +
                                 " : it passes through the link " + (dest / "moved").string()));
        EXPECT_TRUE(unzipErrors().empty());
    }
}

TEST_F(UnzipTest, EntriesThroughAJunctionAreSkippedAndTheJunctionStays) {
    std::string why;
    if (!testsupport::makeJunction(dest / "windows", outside, why))
        GTEST_SKIP() << why;
    testsupport::LogCapture log;
    testsupport::writeZip(zip, {unixFile("windows/defaults.ini", "d"), unixFile("windows", "w"),
                                unixFile("after.txt", "after")});
    ASSERT_EQ(unzipPackage(zip.wstring().c_str(), destDir().c_str(), Launcher::launcherDir(),
                           nullptr, std::nullopt, {L"windows"}),
              SUCCESS);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(platform::isSymlink((dest / "windows").wstring()));
    EXPECT_EQ(testsupport::readFile(dest / "after.txt"), "after");
    EXPECT_TRUE(log.contains("skip " + (dest / "windows").string() + " : the player's link stays"));
}

// The kept entries of a game directory hold the player's data.
TEST_F(UnzipTest, PlayersEntriesAreJoinedAndOverwrittenButNeverReplaced) {
    struct Case {
        const char* what;
        std::vector<ZipEntrySpec> entries;
        std::map<std::string, std::string> changed;  // what differs from the player's tree
    } cases[] = {
        {"a file over the player's folder", {unixFile("AA.Storage", "file")}, {}},
        {"a file over a folder below", {unixFile("AA.Storage/slot1", "file")}, {}},
        {"a folder where the player's file is", {unixFile("AA.Storage/save.dat/x", "x")}, {}},
        {"a file joins, another overwrites",
         {unixFile("AA.Storage/defaults.cfg", "d"), unixFile("./.rum/id", "new id")},
         {{"AA.Storage/defaults.cfg", "d"}, {".rum/id", "new id"}}},
        {"a file over the player's file directly in the game",
         {unixFile("windows", "w")},
         {{"windows", "w"}}},
    };
    const std::map<std::string, std::string> players = {{"AA.Storage", "<dir>"},
                                                        {"AA.Storage/save.dat", "save"},
                                                        {"AA.Storage/slot1", "<dir>"},
                                                        {"AA.Storage/slot1/a", "a"},
                                                        {".rum", "<dir>"},
                                                        {".rum/id", "old id"},
                                                        {"windows", "w0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dest);
        for (const auto& [path, content] : players) {
            if (content == "<dir>")
                fs::create_directories(dest / path);
            else
                testsupport::writeFile(dest / path, content);
        }
        testsupport::writeZip(zip, c.entries);
        ASSERT_EQ(unzipPackage(zip.wstring().c_str(), destDir().c_str(), Launcher::launcherDir(),
                               nullptr, std::nullopt, {L"AA.Storage", L"windows", L".rum"}),
                  SUCCESS);
        std::map<std::string, std::string> expected = players;
        for (const auto& [path, content] : c.changed)
            expected[path] = content;
        EXPECT_EQ(testsupport::snapshotTree(dest), expected);
        EXPECT_TRUE(unzipErrors().empty());
    }
}

TEST_F(UnzipTest, PlayersLinksAreNotReplacedAndAFailingEntryKeepsThePlayersFile) {
    const std::vector<const wchar_t*> kept = {L"AA.Storage", L"windows"};
    if (testsupport::symlinksAvailable()) {
        fs::create_directory_symlink(outside, dest / "windows");
        testsupport::writeZip(zip, {unixLink("windows", "elsewhere"), unixLink("AA.Storage", "x"),
                                    unixFile("windows/defaults.ini", "d")});
        fs::create_directories(dest / "AA.Storage");
        EXPECT_EQ(unzipPackage(zip.wstring().c_str(), destDir().c_str(), Launcher::launcherDir(),
                               nullptr, std::nullopt, {L"AA.Storage", L"windows"}),
                  SUCCESS);
        EXPECT_EQ(fs::read_symlink(dest / "windows"), outside);
        EXPECT_TRUE(fs::is_directory(dest / "AA.Storage"));
        EXPECT_FALSE(fs::is_symlink(dest / "AA.Storage"));
        EXPECT_TRUE(fs::is_empty(outside));
        fs::remove(dest / "windows");
    }
    // A broken entry of the player's file: the old save stays.
    testsupport::writeFile(dest / "AA.Storage/save.dat", "save");
    ZipEntrySpec entry = unixFile("AA.Storage/save.dat", testsupport::randomBytes(5000, 7));
    entry.deflate = false;
    testsupport::writeZip(zip, {entry});
    std::string bytes = testsupport::readFile(zip);
    bytes[bytes.find(entry.data.substr(0, 64)) + 100] ^= 0x5A;
    testsupport::writeFile(zip, bytes);
    EXPECT_EQ(unzipPackage(zip.wstring().c_str(), destDir().c_str(), Launcher::launcherDir(),
                           nullptr, std::nullopt, {L"AA.Storage"}),
              FAIL_TO_READ_ZIP_ITEM);
    EXPECT_EQ(testsupport::readFile(dest / "AA.Storage/save.dat"), "save");
    EXPECT_FALSE(testsupport::hasTempLeftovers(dest));
}

TEST_F(UnzipTest, NonUtf8NameFailsAsFileAndIsSkippedAsDirectory) {
    testsupport::LogCapture log;
    // In UTF-8 the byte 0xE9 opens a three-byte sequence, but "/" or "." follows it here, so the
    // name cannot be converted. The directory is passed over and ok.txt is still written; the file
    // with the same byte ends the run.
    EXPECT_EQ(
        unzip({unixDirectory("caf\xE9/"), unixFile("ok.txt", "ok"), unixFile("caf\xE9.txt", "x")}),
        FAIL_TO_PREPARE_TMP_FILE);
    EXPECT_TRUE(fs::exists(dest / "ok.txt"));
    auto events = unzipErrors();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].get("s@result"), "FAIL_TO_PREPARE_TMP_FILE");
    EXPECT_EQ(events[0].get("s@api"), "_unZipCurrentFile");
    bool logged = false;
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    for (const std::string& line : log.lines())
        logged |= line.rfind("fail to convertString : ", 0) == 0;
    EXPECT_TRUE(logged);
    EXPECT_EQ(testsupport::snapshotTree(dest),
              (std::map<std::string, std::string>{{"ok.txt", "ok"}}));
}

// Cancels once the entry's first chunk has been written.
class CancellingDriver : public testsupport::TestDriver {
public:
    // The base class runs first so that the value is still recorded in progress, which the test
    // counts.
    void setProgress(float fraction) override {
        TestDriver::setProgress(fraction);
        requestCancel();
    }
};

TEST_F(UnzipTest, CancelDuringAnEntryRemovesItsTemporaryAndOldFileWithoutEvent) {
    CancellingDriver driver;
    testsupport::writeFile(dest / "big.pak", "old content");
    // Four blocks would report progress more than once if the cancel went unnoticed, so a single
    // recorded value proves an early stop.
    const std::string big = testsupport::randomBytes(4 * kEntryReadBlock, 2);
    EXPECT_EQ(unzip({unixFile("big.pak", big), unixFile("later.txt", "x")}, &driver), USERCANCELED);
    EXPECT_EQ(driver.progress.size(), 1u);  // stopped after the first chunk
    // The old big.pak is gone even though no new one took its place, later entries are not
    // started, and a cancel queues no event of any name.
    EXPECT_FALSE(fs::exists(dest / "big.pak"));
    EXPECT_FALSE(fs::exists(dest / "later.txt"));
    EXPECT_FALSE(testsupport::hasTempLeftovers(dest));
    EXPECT_TRUE(testsupport::takeQueuedEvents().empty());
}

// The progress runs once over the whole package, so that a package of many small files moves
// the bar too.
TEST_F(UnzipTest, ProgressRunsOnceOverThePackageFromZeroToOne) {
    testsupport::TestDriver driver;
    const double block = kEntryReadBlock;
    const double a = block + 100, b = 3 * block + 5, total = a + b;
    // One entry written directly, one through the writer thread.
    ASSERT_EQ(
        unzip({unixFile("a.bin", testsupport::randomBytes(kEntryReadBlock + 100, 3)),
               unixDirectory("d/"), unixFile("b.bin", std::string(3 * kEntryReadBlock + 5, 'b'))},
              &driver),
        SUCCESS);
    const std::vector<float> expected = {
        float(block / total),           float(a / total),
        float((a + block) / total),     float((a + 2 * block) / total),
        float((a + 3 * block) / total), 1.0f};
    ASSERT_EQ(driver.progress.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ(driver.progress[i], expected[i]) << i;
    EXPECT_EQ(testsupport::readFile(dest / "b.bin"), std::string(3 * kEntryReadBlock + 5, 'b'));
}

TEST_F(UnzipTest, FreeSpaceMustExceedTheTotalPlusTheMargin) {
    const std::vector<ZipEntrySpec> entries = {unixFile("a.txt", std::string(1000, 'a')),
                                               unixFile("b.txt", std::string(234, 'b'))};
    // The total is 1000 + 234 = 1234 bytes. Free space equal to the total plus the margin is still
    // refused, before anything is written; one byte more is enough.
    platform::seam::setFreeBytes(1234 + kMargin);
    EXPECT_EQ(unzip(entries), NOT_ENOUGH_DISK_FREE_SPACE);
    EXPECT_TRUE(fs::is_empty(dest));
    platform::seam::setFreeBytes(1234 + kMargin + 1);
    EXPECT_EQ(unzip(entries), SUCCESS);
}

// The check before a full update: what cleaning the directory frees counts as free, and
// nothing is written whatever it finds.
TEST_F(UnzipTest, PackageCheckCountsFreedBytesAndWritesNothing) {
    testsupport::writeZip(
        zip, {unixFile("a.txt", std::string(1000, 'a')), unixFile("b.txt", std::string(234, 'b'))});
    const std::wstring path = zip.wstring();
    // Freed bytes are added to the free ones: with 500 the sum is exactly 1234 + kMargin, which is
    // refused, and with 501 it is one byte above and passes.
    platform::seam::setFreeBytes(1234 + kMargin - 500);
    EXPECT_EQ(checkPackage(path.c_str(), destDir().c_str(), 500, Launcher::launcherDir()),
              NOT_ENOUGH_DISK_FREE_SPACE);
    EXPECT_EQ(checkPackage(path.c_str(), destDir().c_str(), 501, Launcher::launcherDir()), SUCCESS);
    // 1ull << 40 is 1 TiB, far more than the package needs. Subtracting it from the need in
    // unsigned arithmetic would wrap to a huge number, so this case guards the order of the
    // calculation.
    platform::seam::setFreeBytes(1);
    EXPECT_EQ(checkPackage(path.c_str(), destDir().c_str(), 1ull << 40, Launcher::launcherDir()),
              SUCCESS)
        << "more freed than needed";

    // The bad name comes second, so the check has to go past the first entry. Free space is still
    // set to 1 byte and nothing is freed, so the result also shows that a refused name is reported
    // ahead of the lack of space.
    testsupport::writeZip(zip, {unixFile("a.txt", "a"), unixFile("sub/../../x.txt", "x")});
    EXPECT_EQ(checkPackage(path.c_str(), destDir().c_str(), 0, Launcher::launcherDir()),
              FAIL_TO_UNZIP);
    auto events = unzipErrors();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].get("s@api"), "_unZipCurrentFile");
    testsupport::writeFile(zip, "not an archive");
    EXPECT_EQ(checkPackage(path.c_str(), destDir().c_str(), 0, Launcher::launcherDir()),
              FAIL_TO_OPEN_ZIP_FILE);
    EXPECT_TRUE(fs::is_empty(dest));
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(UnzipTest, SpaceTotalAboveFourGibibytesDoesNotWrap) {
    // Two entries claiming 3 GiB each: 6 GiB, which a 32-bit sum would see as 2 GiB.
    ZipEntrySpec a = unixFile("a.pak", "");
    // Only the size stated in the archive is 3 GiB; the entry holds no data, so the archive stays
    // tiny.
    a.declaredSize = 3ull << 30;
    ZipEntrySpec b = a;
    b.name = "b.pak";
    // 5 GiB lies between the wrapped sum of 2 GiB and the true 6 GiB, so a wrapped total would
    // pass the check and fail this test.
    platform::seam::setFreeBytes(5ull << 30);
    EXPECT_EQ(unzip({a, b}), NOT_ENOUGH_DISK_FREE_SPACE);
    EXPECT_TRUE(fs::is_empty(dest));
}

TEST_F(UnzipTest, TruncatedOrMissingArchiveFailsToOpen) {
    testsupport::writeZip(zip, {unixFile("a.txt", testsupport::randomBytes(5000, 4))});
    const std::string whole = testsupport::readFile(zip);
    testsupport::writeFile(zip, whole.substr(0, whole.size() / 2));
    EXPECT_EQ(
        unzipPackage(zip.wstring().c_str(), destDir().c_str(), Launcher::launcherDir(), nullptr),
        FAIL_TO_OPEN_ZIP_FILE);
    auto events = testsupport::eventsNamed(testsupport::takeQueuedEvents(), "unzip.openfail");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].keys(), (std::vector<std::string>{"s@fn", "l@fnSize"}));
    EXPECT_EQ(events[0].get("s@fn"), zip.string());
    EXPECT_EQ(events[0].get("l@fnSize"), std::to_string(whole.size() / 2));

    const fs::path missing = tmp.path() / "missing.zip";
    EXPECT_EQ(unzipPackage(missing.wstring().c_str(), destDir().c_str(), Launcher::launcherDir(),
                           nullptr),
              FAIL_TO_OPEN_ZIP_FILE);
    events = testsupport::eventsNamed(testsupport::takeQueuedEvents(), "unzip.openfail");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].get("l@fnSize"), "0");
    EXPECT_TRUE(fs::is_empty(dest));
}

TEST_F(UnzipTest, CrcMismatchFailsTheEntryAndLeavesNothingCorrupt) {
    const std::string content = testsupport::randomBytes(100000, 5);
    ZipEntrySpec stored = unixFile("data.pak", content);
    stored.deflate = false;
    testsupport::writeZip(zip, {stored});
    std::string bytes = testsupport::readFile(zip);
    const size_t at = bytes.find(content.substr(0, 64));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 5000] ^= 0x5A;
    testsupport::writeFile(zip, bytes);
    testsupport::writeFile(dest / "data.pak", "old");

    EXPECT_EQ(
        unzipPackage(zip.wstring().c_str(), destDir().c_str(), Launcher::launcherDir(), nullptr),
        FAIL_TO_READ_ZIP_ITEM);
    auto events = unzipErrors();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].keys(), (std::vector<std::string>{"s@rz", "s@fn", "s@result", "s@api"}));
    EXPECT_EQ(events[0].get("s@rz"), "UNZ_CRCERROR");
    EXPECT_EQ(events[0].get("s@fn"), "data.pak");
    EXPECT_EQ(events[0].get("s@result"), "FAIL_TO_READ_ZIP_ITEM");
    EXPECT_FALSE(fs::exists(dest / "data.pak"));
    EXPECT_FALSE(testsupport::hasTempLeftovers(dest));
}

TEST(UnzCodeNameTest, NamesAndPerThreadUnknownBuffer) {
    // Codes without a name come back as the number in brackets. -101 lies between two named codes
    // and -106 just past the last one, so a lookup that is off by one would show here.
    const std::pair<int, const char*> names[] = {
        {0, "UNZ_OK"},
        {-1, "UNZ_ERRNO"},
        {-100, "UNZ_END_OF_LIST_OF_FILE"},
        {-102, "UNZ_PARAMERROR"},
        {-103, "UNZ_BADZIPFILE"},
        {-104, "UNZ_INTERNALERROR"},
        {-105, "UNZ_CRCERROR"},
        {-101, "[-101]"},
        {-106, "[-106]"},
        {7, "[7]"},
    };
    for (const auto& [code, name] : names)
        EXPECT_STREQ(unzCodeName(code), name);

    // The text for an unknown code lives in a buffer that belongs to the calling thread, so the
    // call in the second thread must not change what mine points to. That thread copies its text
    // into other before it ends, because its buffer ends with it.
    const char* mine = unzCodeName(-7);
    std::string other;
    std::thread([&] { other = unzCodeName(-8); }).join();
    EXPECT_STREQ(mine, "[-7]");
    EXPECT_EQ(other, "[-8]");
}

}  // namespace
}  // namespace Launcher
