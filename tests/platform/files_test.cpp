/*
 * Checks the file layer against real entries on the disk: kinds and listings, links, moves,
 * copies, removal, sizes, times, modes, private files and open streams. A test typically sets up
 * its entries with std::filesystem or the test helpers, calls the layer, and looks at the outcome
 * by other means, so that the layer is not its own witness. Failures are expected as a false or
 * empty result, with the reason in a SysError where the call takes one. Faults and figures forced
 * through the seam outlive a single call, so the fixture resets them after each test. Tests skip
 * where the system lacks what they need, such as symbolic links or a second volume.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

#include "platform/seam/platform_seam.h"
#ifdef _WIN32
#include "platform/win32/link_tags.h"
#endif
#include "tests/support/junction.h"
#include "tests/support/owner_only.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wine.h"

namespace {

namespace fs = std::filesystem;
using platform::EntryKind;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

class PlatformFilesTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT has left the test body early, so a forced free-space figure or
    // fault cannot reach the next test.
    void TearDown() override { platform::seam::resetAll(); }
    // GoogleTest builds a new fixture object for each test, so the folder starts empty. The tests
    // that count its entries depend on that.
    TempDir tmp;
};

// entryKind answers for what a link leads to, isSymlink for the entry itself, and a listing has to
// give both answers for each entry.
TEST_F(PlatformFilesTest, EntryKindAndListingSeeThroughLinks) {
    SKIP_WITHOUT_SYMLINKS();
    writeFile(tmp.path() / "file", "x");
    fs::create_directory(tmp.path() / "dir");
    fs::create_symlink(tmp.path() / "file", tmp.path() / "file-link");
    fs::create_directory_symlink(tmp.path() / "dir", tmp.path() / "dir-link");
    // The target is never created. Following this link finds nothing, yet the entry is there, so
    // its kind must be other and not none, and that is no error.
    fs::create_symlink(tmp.path() / "missing", tmp.path() / "dangling");

    struct Expect {
        EntryKind kind;
        bool symlink;
    };
    // Keyed by name, so that one table serves both the single calls and the listing, whatever
    // order the listing comes in.
    const std::map<std::wstring, Expect> expected = {
        {L"file", {EntryKind::file, false}},     {L"dir", {EntryKind::directory, false}},
        {L"file-link", {EntryKind::file, true}}, {L"dir-link", {EntryKind::directory, true}},
        {L"dangling", {EntryKind::other, true}},
    };
    for (const auto& [name, e] : expected) {
        platform::SysError err;
        // The name is appended without a separator because dir() already ends with one.
        EXPECT_EQ(platform::entryKind(tmp.dir() + name, &err), e.kind) << name;
        EXPECT_FALSE(err.failed()) << name;
        EXPECT_EQ(platform::isSymlink(tmp.dir() + name), e.symlink) << name;
    }

    std::vector<platform::DirEntry> entries;
    platform::SysError err;
    ASSERT_TRUE(platform::listDirectory(tmp.path().wstring(), entries, err));
    // The loop below sees only entries that were listed. The count is what catches one left out,
    // for example a dangling link that was passed over.
    ASSERT_EQ(entries.size(), expected.size());
    for (const platform::DirEntry& entry : entries) {
        auto it = expected.find(entry.name);
        // This must be an ASSERT, as the next lines would otherwise read through end().
        ASSERT_NE(it, expected.end()) << "unexpected entry";
        EXPECT_EQ(entry.kind, it->second.kind);
        EXPECT_EQ(entry.symlink, it->second.symlink);
    }
}

// A junction is a link to the layer: seen through, flagged, and removed without what it
// leads to.
TEST_F(PlatformFilesTest, JunctionsAreLinks) {
    fs::create_directories(tmp.path() / "target");
    writeFile(tmp.path() / "target" / "kept.txt", "kept");
    std::string why;
    // Where no junction can be made, the helper gives the reason and the test skips instead of
    // failing.
    if (!testsupport::makeJunction(tmp.path() / "junction", tmp.path() / "target", why))
        GTEST_SKIP() << why;
    const std::wstring junction = tmp.file("junction");
    EXPECT_TRUE(platform::isSymlink(junction));
    EXPECT_FALSE(platform::isSymlink(tmp.file("target")));
    EXPECT_EQ(platform::entryKind(junction), EntryKind::directory);
    std::vector<platform::DirEntry> entries;
    platform::SysError err;
    ASSERT_TRUE(platform::listDirectory(tmp.path().wstring(), entries, err));
    // The folder holds the junction and its target, and only the junction may carry the flag.
    for (const platform::DirEntry& entry : entries)
        EXPECT_EQ(entry.symlink, entry.name == L"junction") << entry.name;
    // Removal that went down through the junction would delete kept.txt in the target, which the
    // read at the end would show.
    ASSERT_TRUE(platform::removeTree(junction, err)) << err.text;
    EXPECT_FALSE(fs::exists(tmp.path() / "junction"));
    EXPECT_EQ(readFile(tmp.path() / "target" / "kept.txt"), "kept");
}

#ifdef _WIN32
// What the junction test above shows where the system makes junctions (Wine 8 does not): the
// reparse tags taken for links.
TEST(ReparseTagsTest, SymbolicLinksAndJunctionsAreLinksOtherTagsAreNot) {
    // The tags go in as bare numbers, so no such entry has to exist on the disk. The last three
    // belong to reparse points too: having a reparse tag is not enough to make an entry a link.
    const std::pair<DWORD, bool> tags[] = {
        {IO_REPARSE_TAG_SYMLINK, true}, {IO_REPARSE_TAG_MOUNT_POINT, true},
        {0x80000013u, false},  // deduplicated file
        {0x9000001Au, false},  // cloud placeholder
        {0x8000001Bu, false},  // app execution alias
    };
    for (const auto& [tag, link] : tags)
        EXPECT_EQ(platform::win32::isLinkReparseTag(tag), link) << std::hex << tag;
}
#endif

TEST_F(PlatformFilesTest, MissingPathsAreNoneWithoutAnError) {
    writeFile(tmp.path() / "file", "x");
    // "file/below" has a regular file where a folder should be. POSIX reports that as ENOTDIR and
    // not ENOENT, but both mean that nothing is there. The folder itself is the counter-example.
    for (const std::wstring& path : {tmp.file("missing"), tmp.file("file/below"), tmp.dir()}) {
        platform::SysError err;
        EntryKind kind = platform::entryKind(path, &err);
        EXPECT_FALSE(err.failed());
        if (path == tmp.dir())
            EXPECT_EQ(kind, EntryKind::directory);
        else
            EXPECT_EQ(kind, EntryKind::none);
    }
}

TEST_F(PlatformFilesTest, ListingWhatIsNoDirectoryFails) {
    writeFile(tmp.path() / "file", "x");
    for (const std::wstring& path : {tmp.file("missing"), tmp.file("file")}) {
        // Starts with an entry in it, so that the last check proves that a failed listing empties
        // the caller's vector.
        std::vector<platform::DirEntry> entries{platform::DirEntry{L"stale"}};
        platform::SysError err;
        EXPECT_FALSE(platform::listDirectory(path, entries, err));
        EXPECT_TRUE(err.failed());
        EXPECT_FALSE(err.text.empty());
        EXPECT_TRUE(entries.empty());
    }
}

TEST_F(PlatformFilesTest, MovePathReplacesAFileAndMovesDirectories) {
    writeFile(tmp.path() / "new", "new content");
    // 22 bytes against the 11 of the new content: if the file were overwritten in place without
    // being shortened, the old tail would show.
    writeFile(tmp.path() / "old", "old and longer content");
    platform::SysError err;
    ASSERT_TRUE(platform::movePath(tmp.file("new"), tmp.file("old"), err)) << err.text;
    EXPECT_EQ(readFile(tmp.path() / "old"), "new content");
    EXPECT_FALSE(fs::exists(tmp.path() / "new"));

    // Nothing else creates "tree"; writeFile makes the missing parent folder.
    writeFile(tmp.path() / "tree" / "inner", "i");
    ASSERT_TRUE(platform::movePath(tmp.file("tree"), tmp.file("moved"), err)) << err.text;
    EXPECT_EQ(readFile(tmp.path() / "moved" / "inner"), "i");

    // A file does not replace a directory.
    EXPECT_FALSE(platform::movePath(tmp.file("old"), tmp.file("moved"), err));
    EXPECT_TRUE(err.failed());
    EXPECT_EQ(readFile(tmp.path() / "old"), "new content");
}

// Needs a second volume: /dev/shm is one where it is a memory file system of its own.
TEST_F(PlatformFilesTest, MovePathAcrossVolumesCopiesAndDeletes) {
    std::error_code ec;
    // Equal capacity is taken as a sign that both paths lie on one volume. Two volumes of the same
    // size therefore skip the test as well.
    if (!fs::is_directory("/dev/shm", ec) ||
        fs::space("/dev/shm", ec).capacity == fs::space(tmp.path(), ec).capacity)
        GTEST_SKIP() << "no second volume";
    // /dev/shm is shared by the whole machine, so the name of the temporary folder is taken over
    // to keep parallel runs apart.
    const fs::path source =
        fs::path("/dev/shm") / ("launcher-move-" + tmp.path().filename().string());
    writeFile(source, "across volumes");
    writeFile(tmp.path() / "dest", "previous content that is longer");
    platform::SysError err;
    const bool moved = platform::movePath(source.wstring(), tmp.file("dest"), err);
    fs::remove(source, ec);
    ASSERT_TRUE(moved) << err.text;
    EXPECT_EQ(readFile(tmp.path() / "dest"), "across volumes");
    EXPECT_FALSE(fs::exists(source));
    // Only "dest" was made in this folder, so the count is 1. A temporary file left by the copying
    // would make it 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1)
        << "no partial copy left beside the destination";

    // Directories do not move across volumes; the source stays.
    const fs::path dir = fs::path("/dev/shm") / ("launcher-dir-" + tmp.path().filename().string());
    fs::create_directory(dir);
    // A rename cannot cross volumes, and copying instead is offered for files only, so this must
    // fail with the folder untouched.
    EXPECT_FALSE(platform::movePath(dir.wstring(), tmp.file("dir"), err));
    EXPECT_TRUE(err.failed());
    EXPECT_TRUE(fs::is_directory(dir));
    fs::remove_all(dir, ec);
}

TEST_F(PlatformFilesTest, CopyFileReplaceOverwritesButNeverEmptiesItsSource) {
    SKIP_WITHOUT_SYMLINKS();
    writeFile(tmp.path() / "src", "short");
    writeFile(tmp.path() / "dst", "a much longer previous content");
    platform::SysError err;
    ASSERT_TRUE(platform::copyFileReplace(tmp.file("src"), tmp.file("dst"), err)) << err.text;
    EXPECT_EQ(readFile(tmp.path() / "dst"), "short");
    EXPECT_EQ(readFile(tmp.path() / "src"), "short");

    // Onto itself, directly or through a link: refused, content kept.
    fs::create_symlink(tmp.path() / "src", tmp.path() / "src-link");
    // Both names lead to the source itself. Opening it as the destination would cut it to nothing
    // before a byte was read, and comparing the path texts would not notice the link.
    for (const std::wstring& to : {tmp.file("src"), tmp.file("src-link")}) {
        platform::SysError self;
        EXPECT_FALSE(platform::copyFileReplace(tmp.file("src"), to, self));
        EXPECT_TRUE(self.failed());
        EXPECT_EQ(readFile(tmp.path() / "src"), "short");
    }

    // A missing source has to be noticed before the destination is emptied: "dst" must keep the
    // "short" of the first copy.
    platform::SysError missing;
    EXPECT_FALSE(platform::copyFileReplace(tmp.file("none"), tmp.file("dst"), missing));
    EXPECT_TRUE(missing.failed());
    EXPECT_EQ(readFile(tmp.path() / "dst"), "short");
}

TEST_F(PlatformFilesTest, RemoveTreeRemovesLinksButNotWhatTheyPointAt) {
    SKIP_WITHOUT_SYMLINKS();
    writeFile(tmp.path() / "outside" / "keep", "k");
    writeFile(tmp.path() / "tree" / "a" / "b", "b");
    // The link sits two levels down, so it is met while the removal works through the tree and not
    // as its starting point. "outside" can be reached from the tree only through it.
    fs::create_directory_symlink(tmp.path() / "outside", tmp.path() / "tree" / "a" / "link");
    platform::SysError err;
    ASSERT_TRUE(platform::removeTree(tmp.file("tree"), err)) << err.text;
    EXPECT_FALSE(fs::exists(tmp.path() / "tree"));
    EXPECT_TRUE(fs::exists(tmp.path() / "outside" / "keep"));
    EXPECT_TRUE(platform::removeTree(tmp.file("tree"), err)) << "nothing there is no error";

    // removeEntry takes only a file, a link or an empty directory.
    EXPECT_FALSE(platform::removeEntry(tmp.file("outside"), err));
    EXPECT_TRUE(err.failed());
    // The link leads to the folder that was refused just above for not being empty. That it can be
    // removed shows that removeEntry acts on the link itself.
    fs::create_symlink(tmp.path() / "outside", tmp.path() / "link");
    ASSERT_TRUE(platform::removeEntry(tmp.file("link"), err));
    EXPECT_TRUE(fs::exists(tmp.path() / "outside" / "keep"));
}

TEST_F(PlatformFilesTest, FreeBytesReadsTheVolumeOrTheOverride) {
    auto real = platform::freeBytes(tmp.path().wstring());
    ASSERT_TRUE(real.has_value());
    EXPECT_GT(*real, 0u);
    EXPECT_FALSE(platform::freeBytes(tmp.file("missing")).has_value());

    const std::uint64_t fiveGiB = 5ull << 30;
    platform::seam::setFreeBytes(fiveGiB);
    EXPECT_EQ(platform::freeBytes(tmp.path().wstring()), fiveGiB);
    // The override of 5 GiB is still set, so the missing value shows that an injected fault goes
    // before it.
    platform::seam::injectFault({platform::seam::Call::freeBytes, L""});
    EXPECT_FALSE(platform::freeBytes(tmp.path().wstring()).has_value());
}

TEST_F(PlatformFilesTest, SymlinkTargetTextIsKeptExactly) {
    SKIP_WITHOUT_SYMLINKS();
    platform::SysError err;
    // Mixed separators, a ".." and a target that does not exist: converting, normalising or
    // resolving the text would change what is read back.
    ASSERT_TRUE(platform::makeSymlink(L"a/../b\\c", tmp.file("link"), err)) << err.text;
    EXPECT_EQ(platform::readSymlink(tmp.file("link")), L"a/../b\\c");
    EXPECT_FALSE(platform::makeSymlink(L"other", tmp.file("link"), err)) << "link exists";
    EXPECT_FALSE(platform::readSymlink(tmp.file("missing")).has_value());
}

TEST_F(PlatformFilesTest, FileSizeIsSixtyFourBit) {
    // 4,294,967,303 bytes. Kept in 32 bits, the size would come out as 7.
    const std::uint64_t size = (4ull << 30) + 7;  // sparse: takes no room on disk
    writeFile(tmp.path() / "big", "");
    fs::resize_file(tmp.path() / "big", size);
    EXPECT_EQ(platform::fileSizeOf(tmp.file("big")), size);
    // No value instead of 0, because 0 is the true size of an empty file.
    EXPECT_FALSE(platform::fileSizeOf(tmp.dir()).has_value());
    EXPECT_FALSE(platform::fileSizeOf(tmp.file("missing")).has_value());
}

TEST_F(PlatformFilesTest, OpenFileReportsWhyAndHonoursFaultsByMode) {
    platform::SysError err;
    EXPECT_EQ(platform::openFile(tmp.file("missing"), "rb", &err), nullptr);
    EXPECT_TRUE(err.failed());

    writeFile(tmp.path() / "f", "x");
    // The fault covers opening for writing and is not used up by the first hit, so all three modes
    // below meet it, "r+b" included, while "rb" still opens the file.
    platform::seam::injectFault({platform::seam::Call::openWrite, L""});
    for (const char* mode : {"wb", "ab", "r+b"}) {
        platform::SysError e;
        EXPECT_EQ(platform::openFile(tmp.file("f"), mode, &e), nullptr) << mode;
        EXPECT_TRUE(platform::isAccessDenied(e.code)) << mode;
    }
    std::FILE* f = platform::openFile(tmp.file("f"), "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

TEST_F(PlatformFilesTest, DirectoriesTimesAndModes) {
    platform::SysError err;
    ASSERT_TRUE(platform::makeDirectory(tmp.file("d"), err));
    EXPECT_FALSE(platform::makeDirectory(tmp.file("d"), err)) << "exists already";
    EXPECT_FALSE(platform::makeDirectory(tmp.file("none/d"), err)) << "one level only";

    writeFile(tmp.path() / "f", "x");
    const std::int64_t when = 1600000000;
    ASSERT_TRUE(platform::setFileTime(tmp.file("f"), when, err));
    // The file clock may count from another epoch than 1970, so the time is converted to the
    // system clock before its seconds are compared.
    auto written = std::chrono::file_clock::to_sys(fs::last_write_time(tmp.path() / "f"));
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(written.time_since_epoch()).count(),
              when);

    ASSERT_TRUE(platform::setReadOnly(tmp.file("f"), true, err));
    EXPECT_EQ(fs::status(tmp.path() / "f").permissions() & fs::perms::owner_write, fs::perms::none);
    // Clearing the mark is tested for its own sake, but also lets the folder be cleaned up:
    // Windows does not delete a read-only file.
    ASSERT_TRUE(platform::setReadOnly(tmp.file("f"), false, err));
    EXPECT_NE(fs::status(tmp.path() / "f").permissions() & fs::perms::owner_write, fs::perms::none);
    ASSERT_TRUE(platform::setPermissions(tmp.file("f"), 0750, err));
#ifdef _WIN32
    // No permission bits: the call only checks that the entry is there.
    EXPECT_FALSE(platform::setPermissions(tmp.file("missing"), 0750, err));
    EXPECT_TRUE(err.failed());
#else
    // The whole mode is compared, so extra bits would fail as well as missing ones.
    EXPECT_EQ(fs::status(tmp.path() / "f").permissions(), static_cast<fs::perms>(0750));
#endif
}

TEST_F(PlatformFilesTest, PrivateFilesAreNewAndOnlyTheOwnerMayOpenThem) {
    bool exists = false;
    platform::SysError err;
    std::FILE* f = platform::createPrivateFile(tmp.file("secret"), exists, err);
    ASSERT_NE(f, nullptr) << err.text;
    std::fputs("s", f);
    std::fclose(f);
    fs::create_directory(tmp.path() / "dir");
    // A file and a folder both count as a taken name. The first must also keep its content, which
    // is read back after the loop.
    for (const char* taken : {"secret", "dir"}) {
        EXPECT_EQ(platform::createPrivateFile(tmp.file(taken), exists, err), nullptr) << taken;
        EXPECT_TRUE(exists) << taken;
    }
    EXPECT_EQ(readFile(tmp.path() / "secret"), "s");
    // The parent folder is missing, which is another kind of failure. The loop left "exists" true,
    // so the call has to set it back to false.
    EXPECT_EQ(platform::createPrivateFile(tmp.file("none/secret"), exists, err), nullptr);
    EXPECT_FALSE(exists);
    EXPECT_TRUE(err.failed());

    if (testsupport::underWine())
        GTEST_SKIP() << "Wine keeps no access list of a file's own (it maps it to mode bits)";
    EXPECT_TRUE(testsupport::onlyTheOwnerMayOpen(tmp.path() / "secret"));
    // Starts as the opposite of the expected answer, so a call that succeeds without writing the
    // answer is noticed.
    bool shared = true;
    EXPECT_TRUE(platform::othersMayOpen(tmp.file("secret"), shared, err)) << err.text;
    EXPECT_FALSE(shared);
    EXPECT_FALSE(platform::othersMayOpen(tmp.file("missing"), shared, err));
    // Where permission bits say who reads, one bit for others is enough.
    fs::permissions(tmp.path() / "secret", fs::perms::others_read, fs::perm_options::add);
    // Not every system keeps a single read bit for others, so the mode is read back and the check
    // is made only where the bit was really set.
    if ((fs::status(tmp.path() / "secret").permissions() & fs::perms::others_read) !=
        fs::perms::none) {
        EXPECT_TRUE(platform::othersMayOpen(tmp.file("secret"), shared, err)) << err.text;
        EXPECT_TRUE(shared);
    }
}

TEST_F(PlatformFilesTest, CurrentDirectoryChanges) {
    // The current directory belongs to the whole process. It is put back at the end for the tests
    // that follow, and because Windows does not remove a folder that is a process's current
    // directory.
    const std::wstring before = platform::currentDirectory();
    platform::SysError err;
    ASSERT_TRUE(platform::setCurrentDirectory(tmp.path().wstring(), err));
    // The system may report the path with links resolved, hence the comparison with the canonical
    // form.
    EXPECT_EQ(fs::path(platform::currentDirectory()), fs::canonical(tmp.path()));
    EXPECT_FALSE(platform::setCurrentDirectory(tmp.file("missing"), err));
    EXPECT_TRUE(err.failed());
    ASSERT_TRUE(platform::setCurrentDirectory(before, err));
}

TEST_F(PlatformFilesTest, OpenStreamsReportTheirSizeAndCanBeEmptied) {
    const std::wstring path = (tmp.path() / "download.part").wstring();
    writeFile(path, "12345");
    std::FILE* file = platform::openFile(path, "ab");
    ASSERT_NE(file, nullptr);
    std::fputs("678", file);  // still buffered: the size must include it
    EXPECT_EQ(platform::streamSize(file), std::optional<std::uint64_t>(8));
    ASSERT_TRUE(platform::truncateStream(file));
    EXPECT_EQ(platform::streamSize(file), std::optional<std::uint64_t>(0));
    // In append mode a write goes to the current end of the file, now 0. At the old position, 8,
    // the two letters would follow a gap of zero bytes.
    std::fputs("xy", file);
    std::fclose(file);
    EXPECT_EQ(readFile(path), "xy");
    // A null stream is a permitted argument and gives no value or false.
    EXPECT_FALSE(platform::streamSize(nullptr).has_value());
    EXPECT_FALSE(platform::truncateStream(nullptr));
}

}  // namespace
