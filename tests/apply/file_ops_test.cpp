/*
 * Exercises the file wrappers of apply/file_ops.h on real files inside a temporary directory that
 * belongs to one test. The fixture installs a file error sink that records reports, so a test can
 * compare a wrapper's return value, the state left on disk and what was reported. Failures that
 * are hard to provoke on a real disk are injected through the platform seam, by kind of call and
 * path. Sink and faults live outside the fixture object, so TearDown resets both, and a test that
 * needs normal calls after a fault has to clear it first.
 */
#include "apply/file_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/file_error_sink.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/seam/platform_seam.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace Launcher {
namespace {

namespace fs = std::filesystem;
using platform::seam::Call;
using platform::seam::injectFault;
using testsupport::readFile;
using testsupport::writeFile;

constexpr wchar_t kSep = platform::kPathSeparator;

// Owns copies of the strings, because the sink receives bare pointers and the tests read the
// values after the failing call has returned.
struct SinkCall {
    std::string where;
    long code;
    std::string desc;
};

class FileOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setFileErrorSink([this](const char* where, long code, const char* desc) {
            // A std::string must not be built from a null pointer, so null becomes the empty
            // string.
            sinkCalls.push_back({where ? where : "", code, desc ? desc : ""});
        });
    }
    void TearDown() override {
        // The installed sink captures this, so it has to be dropped before the fixture object is
        // destroyed.
        setFileErrorSink({});
        platform::seam::clearFaults();
    }

    std::wstring path(const std::string& relative) const { return tmp.file(relative); }

    testsupport::TempDir tmp;
    std::vector<SinkCall> sinkCalls;
};

TEST_F(FileOpsTest, ExistenceQueries) {
    SKIP_WITHOUT_SYMLINKS();
    writeFile(tmp.path() / "file", "x");
    fs::create_directory(tmp.path() / "dir");
    fs::create_symlink(tmp.path() / "file", tmp.path() / "file-link");
    fs::create_symlink(tmp.path() / "none", tmp.path() / "dangling");
    struct Case {
        const wchar_t* path;
        bool exists, directory, file;
    };
    // These strings must outlive the table below, which keeps only their c_str() pointers.
    const std::wstring file = path("file"), dir = path("dir"), dirSlash = tmp.dir() + L"dir" + kSep,
                       link = path("file-link"), dangling = path("dangling"), none = path("none");
    // The queries follow links: a link to a file counts as an existing file, while a dangling link
    // does not exist at all. A directory gives the same answers with and without its final
    // separator.
    const Case cases[] = {
        {nullptr, false, false, false},      {L"", false, false, false},
        {none.c_str(), false, false, false}, {file.c_str(), true, false, true},
        {dir.c_str(), true, true, false},    {dirSlash.c_str(), true, true, false},
        {link.c_str(), true, false, true},   {dangling.c_str(), false, false, false},
    };
    for (const Case& c : cases) {
        // Null is a valid test case but not a valid argument for fs::path, so it gets a printable
        // name.
        const std::string name = c.path ? fs::path(c.path).string() : "(null)";
        EXPECT_EQ(pathExists(c.path), c.exists) << name;
        EXPECT_EQ(isDirectory(c.path), c.directory) << name;
        EXPECT_EQ(isFile(c.path), c.file) << name;
    }
    EXPECT_TRUE(sinkCalls.empty());
}

TEST_F(FileOpsTest, CreateDirectoriesMakesEveryMissingLevelOnce) {
    const std::wstring deep = tmp.dir() + L"a" + kSep + L"b" + kSep + L"c" + kSep;
    EXPECT_TRUE(createDirectories(deep.c_str()));
    EXPECT_TRUE(fs::is_directory(tmp.path() / "a" / "b" / "c"));
    // From here a directory creation is set to fail, so the success below shows that the existing
    // levels are found by a query first.
    platform::seam::injectFault({Call::makeDirectory, L""});
    EXPECT_TRUE(createDirectories(deep.c_str())) << "an existing directory needs no call";

    // With the fault still set, a false result could come from the fault instead of from the
    // directory being there already.
    platform::seam::clearFaults();
    EXPECT_FALSE(createDirectory(path("a").c_str())) << "not created now";
    EXPECT_TRUE(sinkCalls.empty()) << "an existing directory is no error";
    EXPECT_FALSE(createDirectories(nullptr));
    EXPECT_FALSE(createDirectories(L""));
    EXPECT_FALSE(createDirectories(L"relative-name")) << "no parent to start from";

    // A file in the way is an error of the level that meets it.
    writeFile(tmp.path() / "blocker", "x");
    const std::wstring blocked = path("blocker") + kSep + L"sub" + kSep;
    EXPECT_FALSE(createDirectories(blocked.c_str()));
    // Must be an ASSERT, since back() on an empty vector is undefined.
    ASSERT_FALSE(sinkCalls.empty());
    EXPECT_EQ(sinkCalls.back().where, "create_directory");
}

TEST_F(FileOpsTest, RemoveFileIsTrueWhenNothingIsLeft) {
    SKIP_WITHOUT_SYMLINKS();
    writeFile(tmp.path() / "file", "x");
    EXPECT_TRUE(removeFile(path("file").c_str()));
    EXPECT_FALSE(fs::exists(tmp.path() / "file"));
    EXPECT_TRUE(removeFile(path("missing").c_str()));
    EXPECT_TRUE(sinkCalls.empty()) << "a missing path is not reported";

    fs::create_symlink(tmp.path() / "none", tmp.path() / "dangling");
    EXPECT_TRUE(removeFile(path("dangling").c_str()));
    // Asks is_symlink because fs::exists follows the link and would be false for a dangling one
    // even if it were still there.
    EXPECT_FALSE(fs::is_symlink(tmp.path() / "dangling"));

    // An empty directory is removed like a file; one with an entry is refused, so this call cannot
    // delete a tree.
    fs::create_directory(tmp.path() / "empty");
    EXPECT_TRUE(removeFile(path("empty").c_str()));
    writeFile(tmp.path() / "full" / "x", "x");
    EXPECT_FALSE(removeFile(path("full").c_str()));

    // Null, empty and three-character paths give false, although a missing longer path gave true
    // above. The cast is needed because all elements of the braced list must deduce to the same
    // type.
    for (const wchar_t* shortPath : {static_cast<const wchar_t*>(nullptr), L"", L"abc", L"/ab"})
        EXPECT_FALSE(removeFile(shortPath));
}

TEST_F(FileOpsTest, RemoveFileOfAFileInUseFailsAndReports) {
    writeFile(tmp.path() / "in-use", "x");
    injectFault({Call::removeEntry, L"in-use"});
    testsupport::LogCapture log;
    EXPECT_FALSE(removeFile(path("in-use").c_str()));
    EXPECT_TRUE(fs::exists(tmp.path() / "in-use"));
    ASSERT_EQ(sinkCalls.size(), 1u);
    EXPECT_EQ(sinkCalls[0].where, "remove");
    // The fault names no code of its own, and the report then carries the platform's access-denied
    // code.
    EXPECT_EQ(sinkCalls[0].code, platform::accessDeniedCode());
    EXPECT_EQ(sinkCalls[0].desc, "injected failure [" + (tmp.path() / "in-use").string() + "]");
    EXPECT_TRUE(log.contains("remove : " + sinkCalls[0].desc));
}

// Every named wrapper hands (where, code, desc) of a failing call to the sink.
TEST_F(FileOpsTest, FailingWrappersReportTheirOperationName) {
    writeFile(tmp.path() / "src", "s");
    writeFile(tmp.path() / "dir" / "entry", "e");
    const std::wstring src = path("src"), dir = path("dir"), dst = path("dst");
    // The reported name belongs to the wrapper's operation, not to the platform call that failed.
    // A failing removeTree is "remove_all" when it comes from removeAll but "directory_iterator"
    // when it comes from clearDirectory, and entryKind likewise appears under two names.
    struct Case {
        Call call;
        const char* where;
        std::function<bool()> run;  // true when the wrapper gave its failure value
    } cases[] = {
        {Call::entryKind, "exists", [&] { return !pathExists(src.c_str()); }},
        {Call::entryKind, "is_directory", [&] { return !isDirectory(dir.c_str()); }},
        {Call::makeDirectory, "create_directory",
         [&] { return !createDirectory(path("new").c_str()); }},
        {Call::removeTree, "remove_all", [&] { return !removeAll(dir.c_str()); }},
        {Call::listDirectory, "directory_iterator", [&] { return !clearDirectory(dir.c_str()); }},
        {Call::removeTree, "directory_iterator", [&] { return !clearDirectory(dir.c_str()); }},
        {Call::movePath, "rename", [&] { return !renamePath(src.c_str(), dst.c_str()); }},
        {Call::copyFile, "copyFile", [&] { return !copyFile(src.c_str(), dst.c_str()); }},
        {Call::setCurrentDirectory, "current_path",
         [&] { return !setCurrentDirectory(dir.c_str()); }},
        {Call::makeSymlink, "create_symlink",
         [&] { return !createSymlink(L"target", path("link").c_str()); }},
    };
    for (const Case& c : cases) {
        sinkCalls.clear();
        platform::seam::clearFaults();
        // The explicit code 77 must arrive unchanged at the sink, which shows that the wrapper
        // passes on the code of the failing call.
        injectFault({c.call, L"", 77});
        testsupport::LogCapture log;
        EXPECT_TRUE(c.run()) << c.where;
        ASSERT_FALSE(sinkCalls.empty()) << c.where;
        EXPECT_EQ(sinkCalls[0].where, c.where);
        EXPECT_EQ(sinkCalls[0].code, 77) << c.where;
        // rfind with start position 0 can match only at the front, so this is a "starts with"
        // test; the path that follows differs from case to case.
        EXPECT_EQ(sinkCalls[0].desc.rfind("injected failure [", 0), 0u) << sinkCalls[0].desc;
        EXPECT_TRUE(log.contains(std::string(c.where) + " : " + sinkCalls[0].desc)) << c.where;
    }
    // The fault of the last case is still set when the loop ends.
    platform::seam::clearFaults();
    EXPECT_EQ(readFile(tmp.path() / "src"), "s") << "nothing was touched";
    EXPECT_TRUE(fs::exists(tmp.path() / "dir" / "entry"));
}

TEST_F(FileOpsTest, WithoutASinkFailuresAreOnlyLogged) {
    // Replaces the recording sink from SetUp with an empty function, which the wrappers must not
    // try to call.
    setFileErrorSink({});
    injectFault({Call::movePath, L""});
    testsupport::LogCapture log;
    EXPECT_FALSE(renamePath(path("a").c_str(), path("b").c_str()));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("rename : injected failure", 0), 0u);
}

TEST_F(FileOpsTest, RemoveAllAndClearDirectory) {
    SKIP_WITHOUT_SYMLINKS();
    writeFile(tmp.path() / "tree" / "a" / "b", "b");
    writeFile(tmp.path() / "tree" / "c", "c");
    // The link is made before its target, which the next line creates. By the time clearDirectory
    // runs it leads to a filled directory, so following it would delete "keep".
    fs::create_symlink(tmp.path() / "outside", tmp.path() / "tree" / "link");
    writeFile(tmp.path() / "outside" / "keep", "k");

    EXPECT_TRUE(clearDirectory(path("tree").c_str()));
    EXPECT_TRUE(fs::is_directory(tmp.path() / "tree"));
    EXPECT_TRUE(fs::is_empty(tmp.path() / "tree"));
    EXPECT_TRUE(fs::exists(tmp.path() / "outside" / "keep")) << "links are not followed";

    // A file, a missing path and a three-character path all give false, yet none of them reaches
    // the sink, as the check at the end of the test shows.
    EXPECT_FALSE(clearDirectory(path("outside/keep").c_str())) << "not a directory";
    EXPECT_FALSE(clearDirectory(path("missing").c_str()));
    EXPECT_FALSE(clearDirectory(L"/ab"));

    // Unlike clearDirectory, which keeps the directory itself, removeAll takes the top level too
    // and counts a missing path as success.
    EXPECT_TRUE(removeAll(path("tree").c_str()));
    EXPECT_FALSE(fs::exists(tmp.path() / "tree"));
    EXPECT_TRUE(removeAll(path("tree").c_str())) << "nothing there";
    EXPECT_FALSE(removeAll(L"abc"));

    EXPECT_TRUE(removeAny(path("outside").c_str()));
    EXPECT_FALSE(fs::exists(tmp.path() / "outside"));
    EXPECT_TRUE(removeAny(path("missing").c_str()));
    EXPECT_TRUE(sinkCalls.empty());
}

TEST_F(FileOpsTest, ClearDirectoryStopsAtTheFirstFailure) {
    writeFile(tmp.path() / "dir" / "a", "a");
    writeFile(tmp.path() / "dir" / "b", "b");
    injectFault({Call::removeTree, L""});
    EXPECT_FALSE(clearDirectory(path("dir").c_str()));
    // Two entries are present, so going on after the first failure would have produced a second
    // report.
    EXPECT_EQ(sinkCalls.size(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path() / "dir"), fs::directory_iterator()),
              2);
}

TEST_F(FileOpsTest, RenameCopyAndMoveEntry) {
    writeFile(tmp.path() / "a", "A");
    writeFile(tmp.path() / "b", "old B");
    // The destination already exists, and the rename replaces its content "old B" with "A".
    EXPECT_TRUE(renamePath(path("a").c_str(), path("b").c_str()));
    EXPECT_EQ(readFile(tmp.path() / "b"), "A");
    EXPECT_TRUE(copyFile(path("b").c_str(), path("c").c_str()));
    EXPECT_EQ(readFile(tmp.path() / "c"), "A");
    EXPECT_EQ(readFile(tmp.path() / "b"), "A");
    EXPECT_FALSE(renamePath(nullptr, path("x").c_str()));
    EXPECT_FALSE(copyFile(path("b").c_str(), nullptr));

    // moveEntry replaces a directory and creates the destination's parents.
    writeFile(tmp.path() / "target" / "stale", "s");
    // At this point the path is a directory holding "stale"; after the move it is a plain file
    // with the content "A".
    const std::wstring target = path("target");
    EXPECT_TRUE(moveEntry(path("c").c_str(), target.c_str()));
    EXPECT_EQ(readFile(tmp.path() / "target"), "A");
    EXPECT_TRUE(moveEntry(path("b").c_str(), path("new/parents/b").c_str()));
    EXPECT_EQ(readFile(tmp.path() / "new" / "parents" / "b"), "A");
    EXPECT_FALSE(moveEntry(path("b").c_str(), path("d").c_str())) << "source is gone";

    // A destination that cannot be removed stops the move.
    writeFile(tmp.path() / "e", "E");
    // The destination is now the file moved there earlier. When its removal fails, both source and
    // destination must keep their content, so the removal has to come before the source is
    // touched.
    injectFault({Call::removeEntry, L"target"});
    EXPECT_FALSE(moveEntry(path("e").c_str(), target.c_str()));
    EXPECT_EQ(readFile(tmp.path() / "e"), "E");
    EXPECT_EQ(readFile(tmp.path() / "target"), "A");
}

TEST_F(FileOpsTest, SetCurrentDirectory) {
    // The current directory belongs to the whole process, so it is restored in the last line. The
    // checks between are EXPECTs, which let the test run on to that line after a failure.
    const std::wstring before = platform::currentDirectory();
    EXPECT_TRUE(setCurrentDirectory(tmp.path().wstring().c_str()));
    // The temporary path may lead through a link, while the system reports the resolved directory,
    // hence canonical().
    EXPECT_EQ(fs::current_path(), fs::canonical(tmp.path()));
    EXPECT_FALSE(setCurrentDirectory(L"/a"));
    EXPECT_FALSE(setCurrentDirectory(path("missing").c_str()));
    // Two calls failed above, but only one of them is reported.
    EXPECT_EQ(sinkCalls.size(), 1u);
    EXPECT_TRUE(setCurrentDirectory(before.c_str()));
}

// The parent keeps its closing separator, and it is empty when no separator stands before the last
// character. For L"a/b\\" the closing backslash is passed over and the cut falls after the slash,
// which gives L"a/"; in L"C:\\" the only separator is the closing one, so nothing remains.
TEST_F(FileOpsTest, ParentPath) {
    const std::wstring s(1, kSep);
    struct Case {
        std::wstring path, parent;
    } cases[] = {
        {L"", L""},
        {L"a", L""},
        {L"name", L""},
        {s, L""},
        {s + L"a", s},
        {L"dir" + s + L"file", L"dir" + s},
        {L"dir" + s + L"sub" + s, L"dir" + s},  // a directory's final separator is its own
        {s + L"x" + s + L"y" + s + L"z", s + L"x" + s + L"y" + s},
        {L"a\\b/c", L"a\\b/"},  // both separators count
        {L"a/b\\", L"a/"},
        {L"C:\\", L""},
        {L"C:\\dir\\", L"C:\\"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parentPath(c.path), c.parent) << fs::path(c.path).string();
}

// A run of slashes and backslashes in any mix becomes one platform separator, also at the end:
// three backslashes in "x\\\y//" become one, and the final pair becomes one that is kept. The text
// is not resolved, so ".." stays.
TEST_F(FileOpsTest, LinkTargetsAreNormalised) {
    const std::wstring s(1, kSep);
    struct Case {
        std::wstring target, normalized;
    } cases[] = {
        {L"a//b\\/c", L"a" + s + L"b" + s + L"c"},
        {L"plain", L"plain"},
        {L"../up", L".." + s + L"up"},
        {L"x\\\\\\y//", L"x" + s + L"y" + s},
#ifdef _WIN32
        // A leading pair names a network server there: the root name is kept.
        {L"//lead", s + s + L"lead"},
#else
        {L"//lead", s + L"lead"},
#endif
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalizeLinkTarget(c.target), c.normalized) << fs::path(c.target).string();
}

TEST_F(FileOpsTest, CreateSymlinkWritesTheNormalisedTarget) {
    SKIP_WITHOUT_SYMLINKS();
    writeFile(tmp.path() / "a" / "b" / "c", "content");
    const std::wstring link = path("link");
    EXPECT_TRUE(createSymlink(L"a//b\\/c", link.c_str()));
    const std::wstring s(1, kSep);
    // Reads the text stored in the link, while the next check follows it. The target is relative,
    // so it is resolved from the directory that holds the link.
    EXPECT_EQ(platform::readSymlink(link), L"a" + s + L"b" + s + L"c");
    EXPECT_EQ(readFile(tmp.path() / "link"), "content");
    EXPECT_FALSE(createSymlink(nullptr, link.c_str()));
    EXPECT_FALSE(createSymlink(L"", link.c_str()));
    EXPECT_FALSE(createSymlink(L"a", nullptr));
    EXPECT_FALSE(createSymlink(L"a", L""));
}

TEST_F(FileOpsTest, FileSizeIsSixtyFourBit) {
    writeFile(tmp.path() / "small", "12345");
    EXPECT_EQ(fileSize(path("small").c_str()), 5);
    // A sparse package beyond both 2 GiB and 4 GiB.
    const std::int64_t big = (4ll << 30) + 3;
    writeFile(tmp.path() / "big", "");
    fs::resize_file(tmp.path() / "big", static_cast<std::uintmax_t>(big));
    // The size is 4294967299 bytes; cut to 32 bits it would be 3. Setting the length with
    // resize_file avoids writing that much data.
    EXPECT_EQ(fileSize(path("big").c_str()), big);
    // Failure is reported as 0, also for a directory, so a caller cannot tell it from an empty
    // file by the result alone.
    EXPECT_EQ(fileSize(nullptr), 0);
    EXPECT_EQ(fileSize(path("missing").c_str()), 0);
    EXPECT_EQ(fileSize(tmp.path().wstring().c_str()), 0);
    injectFault({Call::openRead, L"small"});
    EXPECT_EQ(fileSize(path("small").c_str()), 0) << "cannot be opened";
}

TEST_F(FileOpsTest, ReadFileBytes) {
    // The length is given because the text contains a zero byte, at which a plain literal would
    // end after "bin".
    const std::string content("bin\0ary\xFF", 8);
    writeFile(tmp.path() / "f", content);
    std::vector<char> bytes = readFileBytes(path("f").c_str());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
    EXPECT_TRUE(readFileBytes(path("missing").c_str()).empty());
    EXPECT_TRUE(readFileBytes(nullptr).empty());

    // Exactly at the cap is read; one byte more is refused.
    writeFile(tmp.path() / "cap", "");
    // Only the length is set, and the bytes gained read as zeros. A file over the cap gives an
    // empty result, not its first part.
    fs::resize_file(tmp.path() / "cap", kMaxReadFileBytes);
    EXPECT_EQ(readFileBytes(path("cap").c_str()).size(), kMaxReadFileBytes);
    fs::resize_file(tmp.path() / "cap", kMaxReadFileBytes + 1);
    EXPECT_TRUE(readFileBytes(path("cap").c_str()).empty());
}

TEST_F(FileOpsTest, ListFilesWithExtension) {
    SKIP_WITHOUT_SYMLINKS();
    // The extension is compared from the last dot, without regard to case and as a prefix:
    // "d.Deleted" and "B.DELETE07" match, "e.del" is too short, and ".delete01" does not count as
    // having an extension. Directories and files in subdirectories are left out, while a link to a
    // file is listed.
    for (const char* name : {"a.delete00", "B.DELETE07", "c.delete", "d.Deleted", "e.del", "f.txt",
                             ".delete01", "g.txt.delete02"})
        writeFile(tmp.path() / name, "x");
    fs::create_directory(tmp.path() / "dir.delete03");
    writeFile(tmp.path() / "sub" / "h.delete04", "x");
    fs::create_symlink(tmp.path() / "f.txt", tmp.path() / "link.delete05");

    std::vector<std::wstring> found =
        listFilesWithExtension(tmp.path().wstring().c_str(), ".delete");
    std::vector<std::string> names;
    for (const std::wstring& f : found) {
        EXPECT_EQ(fs::path(f).parent_path(), tmp.path()) << "full paths";
        names.push_back(fs::path(f).filename().string());
    }
    // Directory order is unspecified. Byte order puts the upper-case "B" before the lower-case
    // names.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"B.DELETE07", "a.delete00", "c.delete", "d.Deleted",
                                               "g.txt.delete02", "link.delete05"}));

    // The same with a trailing separator on the directory.
    EXPECT_EQ(listFilesWithExtension(tmp.dir().c_str(), ".delete").size(), found.size());
    EXPECT_TRUE(listFilesWithExtension(path("missing").c_str(), ".delete").empty());
    // A listing that fails gives an empty result without a report, whereas clearDirectory reports
    // the same failing call to the sink.
    injectFault({Call::listDirectory, L""});
    EXPECT_TRUE(listFilesWithExtension(tmp.path().wstring().c_str(), ".delete").empty());
    EXPECT_TRUE(sinkCalls.empty());
}

}  // namespace
}  // namespace Launcher
