#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "apply/file_ops.h"
#include "core/file_error_sink.h"
#include "events/event_queue.h"
#include "platform/seam/platform_seam.h"
#include "telemetry/log_reporter.h"
#include "tests/support/temp_dir.h"

namespace Launcher {
namespace {

namespace fs = std::filesystem;
using platform::seam::Call;
using platform::seam::injectFault;
using testsupport::readFile;
using testsupport::writeFile;

class ReplaceTest : public ::testing::Test {
protected:
    // Injected faults stay set until cleared, so this happens here, even when an assertion has
    // ended the test early.
    void TearDown() override { platform::seam::clearFaults(); }

    std::wstring path(const std::string& relative) const { return tmp.file(relative); }
    // Counts files and folders directly in the directory, not those below them.
    size_t entryCount() const {
        return static_cast<size_t>(
            std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()));
    }

    testsupport::TempDir tmp;
};

// Number 00 is a folder and is passed over; 01 is a plain file, which is removed so that its name
// can be used. The name is only returned: nothing is created under it.
TEST_F(ReplaceTest, TempNameSkipsDirectoriesAndRemovesStaleFiles) {
    fs::create_directory(tmp.path() / "data.pak.tmp00");
    writeFile(tmp.path() / "data.pak.tmp01", "stale");
    EXPECT_EQ(makeTempName(path("data.pak").c_str()), path("data.pak.tmp01"));
    EXPECT_FALSE(fs::exists(tmp.path() / "data.pak.tmp01"));

    // A stale file that cannot be removed is skipped too.
    writeFile(tmp.path() / "data.pak.tmp01", "in use");
    injectFault({Call::removeEntry, L"tmp01"});
    // An empty extension gives the default, .tmp.
    EXPECT_EQ(makeTempName(path("data.pak").c_str(), L""), path("data.pak.tmp02"));
    EXPECT_EQ(readFile(tmp.path() / "data.pak.tmp01"), "in use");

    EXPECT_EQ(makeTempName(path("x").c_str(), L".delete"), path("x.delete00"));
    EXPECT_EQ(makeTempName(path("x").c_str(), L".part"), path("x.part00"));
}

// The numbers run from 00 to 99. Folders in all hundred places block them, since only files are
// removed to free a name.
TEST_F(ReplaceTest, TempNameIsEmptyWhenNoneIsFree) {
    for (int i = 0; i < 100; ++i) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "%02d", i);
        fs::create_directory(tmp.path() / (std::string("f.tmp") + suffix));
    }
    EXPECT_EQ(makeTempName(path("f").c_str()), L"");
    EXPECT_EQ(entryCount(), 100u) << "nothing was created";
}

TEST_F(ReplaceTest, TempNameOfAShortPathIsEmpty) {
    // The casts give the list one element type; a bare nullptr beside string literals would not
    // compile here.
    for (const wchar_t* p : {static_cast<const wchar_t*>(nullptr), L"", L"a", L"abc"})
        for (const wchar_t* ext : {static_cast<const wchar_t*>(nullptr), L"", L".delete"})
            EXPECT_EQ(makeTempName(p, ext), L"");
    // Four characters are the shortest path accepted.
    EXPECT_EQ(makeTempName(L"abcd"), L"abcd.tmp00");
}

TEST_F(ReplaceTest, ReserveDelete) {
    EXPECT_EQ(reserveDelete(nullptr), FAIL_TO_DELTE_INVALID_PATH);
    EXPECT_EQ(reserveDelete(L"abc"), FAIL_TO_DELTE_INVALID_PATH);

    // A missing path counts as success, which lets replaceFile work with a destination that does
    // not exist yet.
    EXPECT_EQ(reserveDelete(path("missing").c_str()), SUCCESS);
    EXPECT_EQ(entryCount(), 0u) << "nothing created for a missing path";

    writeFile(tmp.path() / "free", "x");
    EXPECT_EQ(reserveDelete(path("free").c_str()), SUCCESS);
    EXPECT_EQ(entryCount(), 0u) << "a deletable file is deleted, not moved";
}

TEST_F(ReplaceTest, ReserveDeleteMovesAFileInUseToTheFirstFreeName) {
    writeFile(tmp.path() / "launcher.exe", "running");
    writeFile(tmp.path() / "launcher.exe.delete00", "older, also in use");
    // The fault matches launcher.exe.delete00 too, so that older file cannot be cleared away and
    // the running one goes to 01.
    injectFault({Call::removeEntry, L"launcher.exe"});
    EXPECT_EQ(reserveDelete(path("launcher.exe").c_str()), SUCCESS);
    EXPECT_FALSE(fs::exists(tmp.path() / "launcher.exe"));
    EXPECT_EQ(readFile(tmp.path() / "launcher.exe.delete00"), "older, also in use");
    EXPECT_EQ(readFile(tmp.path() / "launcher.exe.delete01"), "running");
}

TEST_F(ReplaceTest, ReserveDeleteFailures) {
    writeFile(tmp.path() / "locked", "x");
    injectFault({Call::removeEntry, L"locked"});
    // With removal and move both failing there is no fallback left, and the file stays where it
    // is.
    injectFault({Call::movePath, L"locked"});
    EXPECT_EQ(reserveDelete(path("locked").c_str()), FAIL_TO_DEL_RENAME);
    EXPECT_EQ(readFile(tmp.path() / "locked"), "x");

    // With all hundred .delete names taken the result changes although the move fault is still
    // set: the name is looked for before the move is tried.
    for (int i = 0; i < 100; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "locked.delete%02d", i);
        fs::create_directory(tmp.path() / name);
    }
    EXPECT_EQ(reserveDelete(path("locked").c_str()), FAIL_TO_DEL_RESERVE);
    EXPECT_EQ(readFile(tmp.path() / "locked"), "x");
}

TEST_F(ReplaceTest, ReplaceFileMovesTheSourceOntoTheDestination) {
    writeFile(tmp.path() / "new", "new");
    writeFile(tmp.path() / "old", "old");
    EXPECT_EQ(replaceFile(path("new").c_str(), path("old").c_str()), SUCCESS);
    EXPECT_EQ(readFile(tmp.path() / "old"), "new");
    EXPECT_EQ(entryCount(), 1u);

    writeFile(tmp.path() / "new", "to a fresh name");
    EXPECT_EQ(replaceFile(path("new").c_str(), path("fresh").c_str()), SUCCESS);
    EXPECT_EQ(readFile(tmp.path() / "fresh"), "to a fresh name");
}

// A scratch file (a download its checksum judges before use) is moved without a flush: a
// folder that cannot be flushed changes nothing for it.
TEST_F(ReplaceTest, AScratchReplaceFlushesNothing) {
    writeFile(tmp.path() / "package.part", "new");
    writeFile(tmp.path() / "package", "old");
    injectFault({Call::syncDirectory, L""});
    injectFault({Call::syncStream, L""});
    EXPECT_EQ(
        replaceFile(path("package.part").c_str(), path("package").c_str(), ReplaceKind::scratch),
        SUCCESS);
    platform::seam::clearFaults();
    EXPECT_EQ(readFile(tmp.path() / "package"), "new");
    EXPECT_FALSE(fs::exists(tmp.path() / "package.part"));
}

TEST_F(ReplaceTest, ReplaceFileOntoARunningExecutable) {
    writeFile(tmp.path() / "launcher.exe.new", "version 2");
    writeFile(tmp.path() / "launcher.exe", "version 1");
    // A running program can be neither replaced in place nor deleted, but it can be moved.
    injectFault({Call::movePath, L"launcher.exe.new", 0, 1});
    injectFault({Call::removeEntry, L"launcher.exe"});
    std::vector<std::string> reported;
    setFileErrorSink([&](const char* where, long, const char*) { reported.push_back(where); });
    EXPECT_EQ(replaceFile(path("launcher.exe.new").c_str(), path("launcher.exe").c_str()), SUCCESS);
    setFileErrorSink({});
    // The first try's expected failure is no error; the copy left aside is (the driver drops
    // an access-denied "remove").
    EXPECT_EQ(reported, std::vector<std::string>{"remove"});
    EXPECT_EQ(readFile(tmp.path() / "launcher.exe"), "version 2");
    EXPECT_EQ(readFile(tmp.path() / "launcher.exe.delete00"), "version 1");
    EXPECT_FALSE(fs::exists(tmp.path() / "launcher.exe.new"));
}

TEST_F(ReplaceTest, ReplaceFileChecksItsArgumentsInOrder) {
    // Both arguments are bad here, and the result shows that the source is checked first.
    EXPECT_EQ(replaceFile(path("missing").c_str(), L"abc"), FAIL_TO_RENAME_NOT_EXIST_SRC_FILE);
    EXPECT_EQ(replaceFile(nullptr, path("dst").c_str()), FAIL_TO_RENAME_NOT_EXIST_SRC_FILE);
    writeFile(tmp.path() / "src", "s");
    EXPECT_EQ(replaceFile(path("src").c_str(), L"abc"), FAIL_TO_RENAME_INVALID_DST_PATH);
    EXPECT_EQ(replaceFile(path("src").c_str(), nullptr), FAIL_TO_RENAME_INVALID_DST_PATH);
    EXPECT_EQ(readFile(tmp.path() / "src"), "s");
}

TEST_F(ReplaceTest, ReplaceFileKeepsBothWhenTheDestinationCannotBeReserved) {
    writeFile(tmp.path() / "src", "s");
    writeFile(tmp.path() / "dst", "d");
    injectFault({Call::movePath, L"src", 0, 1});
    injectFault({Call::movePath, L"dst.delete"});
    EXPECT_EQ(replaceFile(path("src").c_str(), path("dst").c_str()), FAIL_TO_DEL_RENAME);
    EXPECT_EQ(readFile(tmp.path() / "src"), "s");
    EXPECT_EQ(readFile(tmp.path() / "dst"), "d");
}

TEST_F(ReplaceTest, ReplaceFileReportsAFailedRename) {
    EventQueue::instance().takeQueued();
    writeFile(tmp.path() / "src-file", "s");
    writeFile(tmp.path() / "dst-file", "d");
    injectFault({Call::movePath, L"src-file"});
    EXPECT_EQ(replaceFile(path("src-file").c_str(), path("dst-file").c_str()), FAIL_TO_RENAME_DST);
    EXPECT_EQ(readFile(tmp.path() / "src-file"), "s") << "the source always survives";
    EXPECT_EQ(readFile(tmp.path() / "dst-file"), "d") << "and so does the old document";
    EXPECT_EQ(entryCount(), 2u) << "nothing left under a .delete name";

    bool found = false;
    for (const std::string& text : EventQueue::instance().takeQueued()) {
        rapidjson::Document doc;
        doc.Parse(text.c_str());
        ASSERT_TRUE(doc.IsObject()) << text;
        if (std::string(doc["LogName"].GetString()) != "FAIL_TO_RENAME_DST")
            continue;
        found = true;
        EXPECT_STREQ(doc["LogClass"].GetString(), "error");
        const rapidjson::Value& fields = doc["~"];
        auto it = fields.MemberBegin();
        ASSERT_EQ(fields.MemberCount(), 2u);
        EXPECT_STREQ(it->name.GetString(), "s@src");
        EXPECT_EQ(it->value.GetString(), (tmp.path() / "src-file").string());
        ++it;
        EXPECT_STREQ(it->name.GetString(), "s@dst");
        EXPECT_EQ(it->value.GetString(), (tmp.path() / "dst-file").string());
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace Launcher
