#include <gtest/gtest.h>

#include <thread>

#include "apply/rtpatch.h"
#include "platform/path.h"
#include "platform/seam/platform_seam.h"
#include "tests/support/apply_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_driver.h"

namespace Launcher {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

void makeTree(const fs::path& root, const std::map<std::string, std::string>& files) {
    for (const auto& [rel, content] : files) {
        // The content "<dir>" is a marker that asks for a directory, so a file with exactly this
        // text cannot be made here.
        if (content == "<dir>")
            fs::create_directories(root / rel);
        else
            testsupport::writeFile(root / rel, content);
    }
}

class PatchTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, as the tests share the installed library.
    static void SetUpTestSuite() { testsupport::installPatchLibrary(); }

    void SetUp() override {
        savedCwd = fs::current_path();
        testsupport::takeQueuedEvents();
        oldTree = tmp.path() / "old";
        newTree = tmp.path() / "new";
        target = tmp.path() / "target";
        patch = tmp.path() / "update.rtp";
        const std::string app = testsupport::randomBytes(200000, 10);
        std::string app2 = app;
        // Replaces three bytes by three, so the file changes while its size stays at 200000.
        app2.replace(1000, 3, "NEW");
        const std::string level = testsupport::randomBytes(100000, 11);
        makeTree(oldTree, {{"bin/app", app},
                           {"data/levels/a.dat", level},
                           {"data/same.txt", "same"},
                           {"data/gone.txt", "gone"},
                           {"olddir/f.txt", "f"},
                           {"config/settings.ini", "x=1"}});
        // Against the old tree this covers an unchanged file, a changed one, one that grows by 8
        // bytes in the middle, added and removed files and directories, an empty file, and
        // "config", which turns from a directory into a file.
        makeTree(newTree,
                 {{"bin/app", app2},
                  {"data/levels/a.dat", level.substr(0, 50000) + "inserted" + level.substr(50000)},
                  {"data/same.txt", "same"},
                  {"data/new.bin", testsupport::randomBytes(30000, 12)},
                  {"newdir/sub/x.txt", "x"},
                  {"config", "now a file"},
                  {"empty", ""}});
        fs::permissions(oldTree / "bin/app", fs::perms::owner_exec, fs::perm_options::add);
        fs::permissions(newTree / "bin/app", fs::perms::owner_exec, fs::perm_options::add);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a missing
        // patch.
        ASSERT_EQ(testsupport::runPatchBuilder(oldTree, newTree, patch), 0);
        fs::copy(oldTree, target, fs::copy_options::recursive);
    }

    void TearDown() override {
        // Applying a patch can leave the process inside the target. TearDown runs before the
        // fixture's members are destroyed, so the process is out of the temporary directory when
        // that is removed.
        fs::current_path(savedCwd);
        platform::seam::clearFaults();
        platform::seam::setFreeBytes(std::nullopt);
        testsupport::takeQueuedEvents();
    }

    RESULT_CODE apply(RunServices* run) {
        return applyRTP(patch.wstring().c_str(), targetDir().c_str(), run);
    }
    std::wstring targetDir() const { return target.wstring() + platform::kPathSeparator; }

    // The single "RTPatch.Error" event, checked for its fixed fields.
    testsupport::QueuedEvent onlyError() {
        // Taking the events empties the queue, so a caller that needs several fields has to keep
        // the returned event.
        auto events = testsupport::eventsNamed(testsupport::takeQueuedEvents(), "RTPatch.Error");
        EXPECT_EQ(events.size(), 1u);
        // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a
        // value, so the empty case must leave before events[0] is read.
        if (events.empty())
            return {};
        const auto& e = events[0];
        EXPECT_EQ(e.logClass, "error");
        EXPECT_EQ(e.keys(), (std::vector<std::string>{"s@api", "s@fn", "l@fnSize", "s@result"}));
        EXPECT_EQ(e.get("s@api"), "ExaPatchApplyDoEntireFile");
        EXPECT_EQ(e.get("s@fn"), patch.string());
        return e;
    }

    testsupport::TempDir tmp;
    fs::path savedCwd, oldTree, newTree, target, patch;
};

TEST_F(PatchTest, BuilderPatchMakesTheTreeByteIdenticalToTheNewOne) {
    testsupport::TestDriver driver;
    testsupport::LogCapture log;
    ASSERT_EQ(apply(&driver), SUCCESS);
    EXPECT_EQ(testsupport::snapshotTree(target), testsupport::snapshotTree(newTree));
    EXPECT_EQ(fs::current_path(), savedCwd) << "the process's current directory stays";
    EXPECT_TRUE(log.contains("applyRTP " + patch.string() +
                             " size : " + std::to_string(fs::file_size(patch))));
    ASSERT_FALSE(driver.progress.empty());
    EXPECT_FLOAT_EQ(driver.progress.front(), 0.0f);
    EXPECT_FLOAT_EQ(driver.progress.back(), 1.0f);
    for (size_t i = 1; i < driver.progress.size(); ++i)
        EXPECT_LE(driver.progress[i - 1], driver.progress[i]);
    EXPECT_TRUE(testsupport::takeQueuedEvents().empty());
}

TEST_F(PatchTest, WrongOldVersionFailsBeforeAnythingChanges) {
    // The first case keeps the file size, so only a check of the content can find it. A missing
    // file has its own result, 25, apart from the 31 of a file that is there but wrong.
    struct Case {
        const char* what;
        std::function<void()> damage;
        const char* result;
        int code;
    } cases[] = {
        {"changed bytes, same size",
         [&] {
             std::string s = testsupport::readFile(target / "data/levels/a.dat");
             s[10] ^= 1;
             testsupport::writeFile(target / "data/levels/a.dat", s);
         },
         "EXAPATCH_INVALID_FILE_FOUND", 31},
        {"other size", [&] { testsupport::writeFile(target / "bin/app", "short"); },
         "EXAPATCH_INVALID_FILE_FOUND", 31},
        {"missing file", [&] { fs::remove(target / "bin/app"); }, "EXAPATCH_FILE_NOT_FOUND", 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The patch leaves the process in the target, and Windows removes no current folder.
        fs::current_path(savedCwd);
        fs::remove_all(target);
        fs::copy(oldTree, target, fs::copy_options::recursive);
        c.damage();
        // Taken after the damage, because the failed run must preserve the damaged state and not
        // restore the old one.
        const Tree before = testsupport::snapshotTree(target);
        testsupport::LogCapture log;
        EXPECT_EQ(apply(nullptr), FAIL_TO_APPLY_RTP);
        EXPECT_EQ(testsupport::snapshotTree(target), before);
        EXPECT_EQ(onlyError().get("s@result"), c.result);
        // The log carries the numeric code, while the event carries its name.
        EXPECT_TRUE(log.contains("RTPatch.Error (ExaPatchApplyDoEntireFile) " +
                                 std::to_string(c.code) + " : " + patch.string()));
    }
}

TEST_F(PatchTest, CancelBeforeTheFirstWriteChangesNothing) {
    testsupport::TestDriver driver;
    driver.requestCancel();
    const Tree before = testsupport::snapshotTree(target);
    EXPECT_EQ(apply(&driver), USERCANCELED);
    EXPECT_EQ(testsupport::snapshotTree(target), before);
    // A cancel is not an error, so no event is queued.
    EXPECT_TRUE(testsupport::takeQueuedEvents().empty());
}

// Cancels at its n-th progress report.
class CancelAtDriver : public testsupport::TestDriver {
public:
    explicit CancelAtDriver(size_t n) : n_(n) {}
    void setProgress(float fraction) override {
        TestDriver::setProgress(fraction);
        // The base call has already stored the report, so n counts from 1: with n = 2 the second
        // report cancels. Testing for equality makes the request once.
        if (progress.size() == n_)
            requestCancel();
    }

private:
    size_t n_;
};

TEST_F(PatchTest, CancelMidwayLeavesEveryFileOldOrNew) {
    const Tree oldSnap = testsupport::snapshotTree(oldTree);
    const Tree newSnap = testsupport::snapshotTree(newTree);
    // Each n must be reached before the patch is done, otherwise the run would end in SUCCESS and
    // the check of the result would fail.
    for (size_t n : {2u, 5u, 9u}) {
        SCOPED_TRACE(n);
        fs::current_path(savedCwd);
        fs::remove_all(target);
        fs::copy(oldTree, target, fs::copy_options::recursive);
        CancelAtDriver driver(n);
        EXPECT_EQ(apply(&driver), USERCANCELED);
        // Looks only at files that are present, so a file missing from the half-patched target is
        // not noticed here. Every one found must match the old or the new tree as a whole, never a
        // mixture.
        for (const auto& [rel, content] : testsupport::snapshotTree(target)) {
            EXPECT_EQ(rel.find(".xp~"), std::string::npos) << rel;
            // count() comes first because at() throws for a path the tree does not have.
            const bool isOld = oldSnap.count(rel) && oldSnap.at(rel) == content;
            const bool isNew = newSnap.count(rel) && newSnap.at(rel) == content;
            EXPECT_TRUE(isOld || isNew) << rel;
        }
        EXPECT_TRUE(testsupport::takeQueuedEvents().empty());
    }
}

TEST_F(PatchTest, TruncatedCorruptedOrForeignPatchIsRefused) {
    const std::string whole = testsupport::readFile(patch);
    // Bytes that start as a patch but are cut, altered or extended give the CORRUPT name; a file
    // that does not start as one, including an empty file, gives the INVALID name.
    struct Case {
        const char* what;
        std::string bytes;
        const char* result;
    } cases[] = {
        {"truncated", whole.substr(0, whole.size() / 2), "EXAPATCH_CORRUPT_PATCH_FILE"},
        {"header only", whole.substr(0, 64), "EXAPATCH_CORRUPT_PATCH_FILE"},
        {"flipped payload byte",
         [&] {
             // Works on a copy, since the other cases need the whole patch unchanged.
             std::string s = whole;
             s[s.size() - 100] ^= 0x01;
             return s;
         }(),
         "EXAPATCH_CORRUPT_PATCH_FILE"},
        {"trailing bytes", whole + "junk", "EXAPATCH_CORRUPT_PATCH_FILE"},
        {"not a patch", testsupport::randomBytes(5000, 13), "EXAPATCH_INVALID_PATCH_FILE"},
        {"empty file", "", "EXAPATCH_INVALID_PATCH_FILE"},
    };
    // One snapshot serves all cases: the target is not rebuilt between them, so each refusal must
    // leave it intact for the next.
    const Tree before = testsupport::snapshotTree(target);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::writeFile(patch, c.bytes);
        EXPECT_EQ(apply(nullptr), FAIL_TO_APPLY_RTP);
        EXPECT_EQ(testsupport::snapshotTree(target), before);
        const auto e = onlyError();
        EXPECT_EQ(e.get("s@result"), c.result);
        EXPECT_EQ(e.get("l@fnSize"), std::to_string(c.bytes.size()));
    }
}

TEST_F(PatchTest, MissingPatchFileFailsToOpenTheStream) {
    fs::remove(patch);
    // A missing patch has its own result code but still queues the same kind of event, with size
    // 0.
    EXPECT_EQ(apply(nullptr), FAIL_TO_OPEN_RTP_STREAM);
    const auto e = onlyError();
    EXPECT_EQ(e.get("s@result"), "EXAPATCH_FILE_NOT_FOUND");
    EXPECT_EQ(e.get("l@fnSize"), "0");
}

TEST_F(PatchTest, DiskFullFromTheLibraryMapsToNotEnoughSpace) {
    // A new file larger than any disk: the library's space check refuses before writing.
    testsupport::editPatch(patch, [](std::vector<expapply::Entry>& entries) {
        for (auto& e : entries) {
            // This file exists only in the new tree, so its size is not tied to anything in the
            // target. The new value is 1125899906842624 bytes.
            if (e.path == "data/new.bin")
                e.newSize = 1ull << 50;
        }
    });
    // The chosen figure must reappear in the log line below; TearDown lifts the override.
    platform::seam::setFreeBytes(4242);
    const Tree before = testsupport::snapshotTree(target);
    testsupport::LogCapture log;
    EXPECT_EQ(apply(nullptr), NOT_ENOUGH_DISK_FREE_SPACE);
    EXPECT_TRUE(log.contains("[EXAPATCH_DISK_FULL] freespace : 4242 : " + target.string() +
                             static_cast<char>(platform::kPathSeparator)));
    EXPECT_EQ(testsupport::snapshotTree(target), before);
    // Unlike the other failed runs, a full disk is only logged and queues no event.
    EXPECT_TRUE(testsupport::takeQueuedEvents().empty());
}

TEST_F(PatchTest, WithoutTheLibraryPatchingIsDisabled) {
    platform::seam::injectFault({platform::seam::Call::loadLibrary, L"", 0, -1});
    const Tree before = testsupport::snapshotTree(target);
    EXPECT_EQ(apply(nullptr), CANT_USE_PATCHLIB);
    EXPECT_EQ(testsupport::snapshotTree(target), before);
    // The run gives up before it changes the current directory, which a successful run would move
    // to the target.
    EXPECT_EQ(fs::current_path(), savedCwd);
    EXPECT_TRUE(testsupport::takeQueuedEvents().empty());
}

TEST(RtpCallbackTest, ProgressCancelAndQuestions) {
    std::uint32_t words[2] = {0, 0};
    testsupport::TestDriver driver;
    // Without the run as the callback's value nothing is reported and nothing stops, even
    // while a driver exists.
    words[1] = 16384;
    EXPECT_EQ(rtpCallback(3, words, 0), 0);
    EXPECT_TRUE(driver.progress.empty());

    // The callback gets the run as a plain integer. Converting to RunServices* first matters,
    // because the address of a base part may differ from that of the driver.
    const auto run = reinterpret_cast<std::uintptr_t>(static_cast<RunServices*>(&driver));
    for (std::uint32_t w : {16384u, 32768u, 327u}) {
        words[1] = w;
        EXPECT_EQ(rtpCallback(3, words, run), 0);
    }
    // The second word counts in 32768ths: 16384 gives 0.5 and 32768 gives 1.0. The expected 0.0
    // for 327 fits rounding down to whole percents, as 327 * 100 / 32768 is just below 1.
    EXPECT_EQ(driver.progress, (std::vector<float>{0.5f, 1.0f, 0.0f}));
    // The answers differ by message: 16 and 17 return 2 while the run goes on, and message 3
    // without data returns 0 and reports nothing.
    EXPECT_EQ(rtpCallback(16, nullptr, run), 2);
    EXPECT_EQ(rtpCallback(17, nullptr, run), 2);
    EXPECT_EQ(rtpCallback(1, nullptr, run), 0);
    EXPECT_EQ(rtpCallback(3, nullptr, run), 0);
    driver.requestCancel();
    EXPECT_EQ(rtpCallback(3, words, run), 1);
    EXPECT_EQ(rtpCallback(16, nullptr, run), 1);
    // The call after the cancel returned 1 without a progress report, so the count stays at the
    // three from the loop.
    EXPECT_EQ(driver.progress.size(), 3u);
}

TEST(ExaPatchCodeNameTest, TableEndsAndPerThreadUnknownBuffer) {
    EXPECT_STREQ(exaPatchCodeName(0), "EXAPATCH_SUCCESS");
    EXPECT_STREQ(exaPatchCodeName(17), "EXAPATCH_USER_CANCEL");
    EXPECT_STREQ(exaPatchCodeName(36), "EXAPATCH_INSUFFICIENT_DISK_SPACE");
    EXPECT_STREQ(exaPatchCodeName(45), "EXAPATCH_REGSCRIPT_ERROR");
    // 45 is the last named code; beyond it the number itself is returned in brackets.
    EXPECT_STREQ(exaPatchCodeName(46), "[46]");
    const char* mine = exaPatchCodeName(99);
    std::string other;
    // The other thread copies its text into a std::string before it ends, as a per-thread buffer
    // does not outlive its thread. Had both threads shared one buffer, mine would now read
    // "[1000]".
    std::thread([&] { other = exaPatchCodeName(1000); }).join();
    EXPECT_STREQ(mine, "[99]");
    EXPECT_EQ(other, "[1000]");
}

}  // namespace
}  // namespace Launcher
