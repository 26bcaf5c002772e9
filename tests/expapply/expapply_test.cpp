// The patch library through its exported interface, loaded the way the launcher loads it.
#include <gtest/gtest.h>

#include "apply/rtpatch.h"
#include "expapply/build_paths.h"
#include "platform/library.h"
#include "tests/support/apply_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

// One record per apply: recordingCallback compares ids.size() with abortAt, so a record used for
// two applies would stop at the wrong call.
struct Reports {
    std::vector<ExaPatchProgress> progress;
    std::vector<std::uint32_t> ids;
    size_t abortAt = 0;  // 1-based call that answers "stop"; 0 never
};

// user carries the address of a Reports, which has to outlive the apply. The id is stored before
// the comparison, so ids.size() is the 1-based number of the current call: with abortAt 2 the
// second call answers "stop". An abortAt of 0 never matches, because the size is at least 1 by
// then.
std::int32_t EXAPATCH_CALL recordingCallback(std::uint32_t id, void* data, std::uintptr_t user) {
    auto* r = reinterpret_cast<Reports*>(user);
    r->ids.push_back(id);
    // data is read as ExaPatchProgress for this id alone, and copied, so the record does not
    // depend on how long the library keeps the original.
    if (id == EXAPATCH_CALLBACK_PROGRESS)
        r->progress.push_back(*static_cast<ExaPatchProgress*>(data));
    return r->ids.size() == r->abortAt ? EXAPATCH_CALLBACK_ABORT : EXAPATCH_CALLBACK_CONTINUE;
}

// Gives each test an old tree, a new tree, a patch from one to the other and a target that starts
// as a copy of the old tree. A test that changes a tree has to rebuild the patch and refill the
// target itself, since both are made once in SetUp.
class ExpapplyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::installPatchLibrary(); }

    void SetUp() override {
        ASSERT_TRUE(Launcher::loadExaPatchApi(api));
        oldTree = tmp.path() / "old";
        newTree = tmp.path() / "new";
        target = tmp.path() / "target";
        patch = tmp.path() / "p.rtp";
        const std::string lib = testsupport::randomBytes(400000, 20);
        std::string lib2 = lib;
        // Sixteen bytes replace sixteen, so core.so keeps its 400000 bytes and differs only at
        // offsets 200000 to 200015. The other two changed files keep their length as well, so size
        // alone does not tell old from new.
        lib2.replace(200000, 16, "0123456789abcdef");
        testsupport::writeFile(oldTree / "lib/core.so", lib);
        testsupport::writeFile(oldTree / "lib/other.so", "other v1");
        testsupport::writeFile(oldTree / "tool", "#!/bin/sh\necho 1\n");
        testsupport::writeFile(newTree / "lib/core.so", lib2);
        testsupport::writeFile(newTree / "lib/other.so", "other v2");
        testsupport::writeFile(newTree / "tool", "#!/bin/sh\necho 2\n");
        // Present in the new tree only, which makes it an added file with no old content to start
        // from.
        testsupport::writeFile(newTree / "added/big.bin", testsupport::randomBytes(3 << 20, 21));
        fs::permissions(newTree / "tool", fs::perms::owner_exec, fs::perm_options::add);
        ASSERT_EQ(testsupport::runPatchBuilder(oldTree, newTree, patch), 0);
        fs::copy(oldTree, target, fs::copy_options::recursive);
    }

    // Opens, applies and closes as the launcher does; the library's code.
    std::uint32_t apply(Reports* reports = nullptr,
                        std::uint32_t options = EXAPATCH_APPLY_CHECK_FIRST) {
        // Holds api.closeStream, so the stream is released on the early return too. Declared
        // before the channel, it is destroyed after it: the channel closes first.
        Launcher::_RTPStream stream(api.closeStream);
        const std::wstring path = patch.wstring();
        // Points into path, which therefore has to stay alive and unchanged during the call.
        const wchar_t* files[] = {path.c_str()};
        std::uint32_t code = api.openFileArrayAsStream(stream.out(), files, 1, 1, 0);
        // A patch refused on opening and one refused while applying both come back as a plain
        // code, so callers compare a single value.
        if (code)
            return code;
        Launcher::_RTPChannel channel(api.open(), api.close);
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions returning void.
        EXPECT_TRUE(channel.valid());
        EXPECT_EQ(api.setBuffering(channel.get(), 16384, 0, 0), EXAPATCH_SUCCESS);
        // The string from target.wstring() lives until the end of this full expression, so its
        // c_str() holds for the whole call. Without reports both the callback and its user value
        // are null.
        return api.doEntireFile(channel.get(), stream.get(), target.wstring().c_str(), nullptr,
                                nullptr, 0, 0, options, reports ? &recordingCallback : nullptr,
                                reinterpret_cast<std::uintptr_t>(reports));
    }

    Launcher::ExaPatchApi api;
    testsupport::TempDir tmp;
    fs::path oldTree, newTree, target, patch;
};

TEST_F(ExpapplyTest, ProgressRunsFromZeroToTheFullScale) {
    Reports r;
    ASSERT_EQ(apply(&r), EXAPATCH_SUCCESS);
    EXPECT_EQ(testsupport::snapshotTree(target), testsupport::snapshotTree(newTree));
    // Fatal, because front() and back() below need a vector that is not empty.
    ASSERT_GE(r.progress.size(), 4u);  // the 3 MiB file reports per written block
    EXPECT_EQ(r.progress.front().scaled, 0u);
    EXPECT_EQ(r.progress.back().scaled, 32768u);
    // Neighbours may be equal but may not fall, both for the scaled value and for the entry
    // number.
    for (size_t i = 1; i < r.progress.size(); ++i) {
        EXPECT_LE(r.progress[i - 1].scaled, r.progress[i].scaled);
        EXPECT_LE(r.progress[i - 1].entry, r.progress[i].entry);
    }
    for (std::uint32_t id : r.ids)
        EXPECT_EQ(id, 3u);
}

TEST_F(ExpapplyTest, StopFromTheCallbackEndsWithUserCancelAndNoTemporaries) {
    const Tree oldSnap = testsupport::snapshotTree(oldTree);
    const Tree newSnap = testsupport::snapshotTree(newTree);
    // Stops at the very first call, right after it, and further into the apply.
    for (size_t at : {1u, 2u, 4u}) {
        SCOPED_TRACE(at);
        // The round before may have left some files patched, so each stop starts from a fresh copy
        // of the old tree.
        fs::remove_all(target);
        fs::copy(oldTree, target, fs::copy_options::recursive);
        Reports r;
        r.abortAt = at;
        EXPECT_EQ(apply(&r), EXAPATCH_USER_CANCEL);
        EXPECT_EQ(r.ids.size(), at);  // no callback after the stop
        const Tree now = testsupport::snapshotTree(target);
        // A stop at the first call has to come before any file is replaced.
        if (at == 1) {
            EXPECT_EQ(now, oldSnap);
        }
        // After a later stop the target may mix finished and untouched files, but each file
        // present must be whole: its content equals the old or the new version, never something
        // between.
        for (const auto& [rel, content] : now) {
            EXPECT_EQ(rel.find(".xp~"), std::string::npos) << rel;
            // count() goes first because at() throws for a path the snapshot lacks, as the old one
            // lacks added/big.bin.
            const bool known = (oldSnap.count(rel) && oldSnap.at(rel) == content) ||
                               (newSnap.count(rel) && newSnap.at(rel) == content);
            EXPECT_TRUE(known) << rel;
        }
    }
}

// Forges the recorded hash or size of one entry, so that the content the library produces no
// longer agrees with it.
TEST_F(ExpapplyTest, ResultNotMatchingItsEntryIsNeverMovedIntoPlace) {
    // One flipped hash bit, a size one byte short and a size one byte over, each for a changed
    // file and for an added one.
    struct Case {
        const char* path;
        std::function<void(expapply::Entry&)> edit;
    } cases[] = {
        {"lib/core.so", [](expapply::Entry& e) { e.newHash[0] ^= 1; }},
        {"lib/core.so", [](expapply::Entry& e) { e.newSize -= 1; }},
        {"lib/core.so", [](expapply::Entry& e) { e.newSize += 1; }},
        {"added/big.bin", [](expapply::Entry& e) { e.newHash[31] ^= 1; }},
        {"added/big.bin", [](expapply::Entry& e) { e.newSize -= 1; }},
        {"added/big.bin", [](expapply::Entry& e) { e.newSize += 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The patch is edited in place, so without a rebuild the edits of earlier cases would pile
        // up.
        ASSERT_EQ(testsupport::runPatchBuilder(oldTree, newTree, patch), 0);
        testsupport::editPatch(patch, [&](std::vector<expapply::Entry>& entries) {
            for (auto& e : entries) {
                if (e.path == c.path)
                    c.edit(e);
            }
        });
        fs::remove_all(target);
        fs::copy(oldTree, target, fs::copy_options::recursive);
        EXPECT_EQ(apply(), EXAPATCH_POST_PATCH_VERIFY_FAILED);
        const Tree now = testsupport::snapshotTree(target);
        const Tree old = testsupport::snapshotTree(oldTree);
        // The "<absent>" text lets one comparison cover both kinds: lib/core.so has to keep its
        // old bytes, and added/big.bin, which the old tree lacks, must not appear.
        EXPECT_EQ(now.count(c.path) ? now.at(c.path) : "<absent>",
                  old.count(c.path) ? old.at(c.path) : "<absent>");
        for (const auto& [rel, content] : now)
            EXPECT_EQ(rel.find(".xp~"), std::string::npos) << rel;
    }
}

TEST_F(ExpapplyTest, ALibraryInUseIsPatchedAndItsOldFileMovedAside) {
    // A loaded library, as the launcher's own patch library is while it patches itself: on
    // Windows it can be moved but neither overwritten nor removed.
    const std::string old = testsupport::readFile(EXPAPPLY_BUILD_LIBRARY);
    // Drops the trees made by SetUp, so plugin.dll is the only file the new patch deals with.
    fs::remove_all(oldTree);
    fs::remove_all(newTree);
    fs::remove_all(target);
    testsupport::writeFile(oldTree / "plugin.dll", old);
    testsupport::writeFile(newTree / "plugin.dll", old + "the next build");
    ASSERT_EQ(testsupport::runPatchBuilder(oldTree, newTree, patch), 0);
    testsupport::writeFile(target / "plugin.dll", old);
    // Takes the first name for files moved aside, so the old plugin.dll has to go to delete01
    // instead of overwriting this one.
    testsupport::writeFile(target / "plugin.dll.delete00", "an older one, also in use");
    // Someone else's file under the first temporary name is neither reused nor touched.
    testsupport::writeFile(target / "plugin.dll.xp~0", "not the library's");
#if defined(_WIN32)
    // (A POSIX system replaces a library in use in place: there the plain rename does it.)
    ASSERT_NE(platform::loadLibrary((target / "plugin.dll").wstring()), nullptr);
#endif

    ASSERT_EQ(apply(), EXAPATCH_SUCCESS);
    EXPECT_EQ(testsupport::readFile(target / "plugin.dll"), old + "the next build");
    EXPECT_EQ(testsupport::readFile(target / "plugin.dll.delete00"), "an older one, also in use");
    // Where the old file could not be replaced (Windows), it waits under the next free name
    // for the launcher's sweep.
    if (fs::exists(target / "plugin.dll.delete01")) {
        // Checked only if the file exists: a plain rename over the old library leaves nothing to
        // move aside.
        EXPECT_EQ(testsupport::readFile(target / "plugin.dll.delete01"), old);
    }
    EXPECT_EQ(testsupport::readFile(target / "plugin.dll.xp~0"), "not the library's");
    // The library's own temporary must not stay behind under the next number either.
    EXPECT_FALSE(fs::exists(target / "plugin.dll.xp~1"));
}

// Passing options 0 leaves out EXAPATCH_APPLY_CHECK_FIRST. Only the refused file is examined
// afterwards, because without the pass in front others may already have been patched.
TEST_F(ExpapplyTest, WithoutCheckingFirstEachFileIsStillCheckedBeforeItIsReplaced) {
    testsupport::writeFile(target / "tool", "#!/bin/sh\necho X\n");  // same size, other bytes
    EXPECT_EQ(apply(nullptr, 0), EXAPATCH_INVALID_FILE_FOUND);
    EXPECT_EQ(testsupport::readFile(target / "tool"), "#!/bin/sh\necho X\n");
}

TEST_F(ExpapplyTest, EntryPathsLeavingTheTargetMakeThePatchInvalid) {
    // Covers parent steps at the start and in the middle, an absolute path, empty and "."
    // segments, a backslash, a drive prefix and a trailing slash.
    for (const char* bad : {"../escape.txt", "/abs.txt", "lib/../../escape.txt", "a//b", "./a",
                            "a\\b", "C:x", "lib/"}) {
        SCOPED_TRACE(bad);
        ASSERT_EQ(testsupport::runPatchBuilder(oldTree, newTree, patch), 0);
        testsupport::editPatch(patch, [&](std::vector<expapply::Entry>& entries) {
            for (auto& e : entries) {
                if (e.path == "added/big.bin")
                    e.path = bad;
            }
        });
        // Covers the whole temporary directory, since "../escape.txt" seen from target would land
        // beside it, where a snapshot of target shows nothing. It is taken after editPatch because
        // the patch file lies in the same directory.
        const Tree before = testsupport::snapshotTree(tmp.path());
        EXPECT_EQ(apply(), EXAPATCH_INVALID_PATCH_FILE);
        EXPECT_EQ(testsupport::snapshotTree(tmp.path()), before);
    }
}

TEST_F(ExpapplyTest, InterfaceRefusesBadArguments) {
    const std::wstring path = patch.wstring();
    // Both elements are valid paths, so the call with two files is refused for its count and not
    // for a bad pointer.
    const wchar_t* two[] = {path.c_str(), path.c_str()};
    ExaPatchStream* stream = nullptr;
    EXPECT_EQ(api.openFileArrayAsStream(&stream, two, 2, 1, 0), EXAPATCH_INVALID_PARAMETER);
    EXPECT_EQ(api.openFileArrayAsStream(&stream, two, 1, 0, 0), EXAPATCH_INVALID_PARAMETER);
    EXPECT_EQ(api.openFileArrayAsStream(&stream, two, 1, 1, 7), EXAPATCH_INVALID_PARAMETER);
    EXPECT_EQ(api.openFileArrayAsStream(nullptr, two, 1, 1, 0), EXAPATCH_INVALID_PARAMETER);
    // None of the refused calls may have stored a stream.
    EXPECT_EQ(stream, nullptr);

    // A stream that did open, so the refusals below can only come from the one argument each call
    // gets wrong.
    Launcher::_RTPStream owned(api.closeStream);
    ASSERT_EQ(api.openFileArrayAsStream(owned.out(), two, 1, 1, 0), EXAPATCH_SUCCESS);
    const std::uint32_t h = api.open();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(api.setBuffering(h, 100, 0, 0), EXAPATCH_INVALID_PARAMETER);
    // The size is the one apply() uses with success, which leaves the handle as the only fault.
    EXPECT_EQ(api.setBuffering(h + 1000, 16384, 0, 0), EXAPATCH_INVALID_HANDLE);
    const std::wstring dir = target.wstring();
    EXPECT_EQ(
        api.doEntireFile(h, owned.get(), dir.c_str(), L"backup", nullptr, 0, 0, 0, nullptr, 0),
        EXAPATCH_NOT_SUPPORTED);
    EXPECT_EQ(
        api.doEntireFile(h + 1000, owned.get(), dir.c_str(), nullptr, nullptr, 0, 0, 0, nullptr, 0),
        EXAPATCH_INVALID_HANDLE);
    EXPECT_EQ(api.doEntireFile(h, owned.get(), L"", nullptr, nullptr, 0, 0, 0, nullptr, 0),
              EXAPATCH_INVALID_PARAMETER);
    EXPECT_EQ(api.close(h), EXAPATCH_SUCCESS);
    // The first close ends the handle, so closing it again is an error and not a silent success.
    EXPECT_EQ(api.close(h), EXAPATCH_INVALID_HANDLE);
}

TEST_F(ExpapplyTest, PatchAtTheBuildersDefaultLevelFindsMovedContentAndApplies) {
    // Large enough for the compressor's worker thread, which the optimal parsers of the
    // default level use; the old content moved behind a fresh run.
    const std::string old = testsupport::randomBytes(3 << 20, 30);
    // 65536 fresh bytes, then the old content from offset 4096 on: what stood at 4096 now stands
    // at 65536, a shift of 61440 bytes.
    const std::string now = testsupport::randomBytes(64 << 10, 31) + old.substr(4096);
    fs::remove_all(oldTree);
    fs::remove_all(newTree);
    fs::remove_all(target);
    testsupport::writeFile(oldTree / "data/assets.pak", old);
    testsupport::writeFile(newTree / "data/assets.pak", now);
    // The last argument, 0, asks for the builder's default level.
    ASSERT_EQ(testsupport::runPatchBuilder(oldTree, newTree, patch, 0), 0);
    // The limit is 65536 + 4096 = 69632 bytes. The fresh run is random and hardly compresses, so
    // about 4 KiB remain for everything else. If the moved content were not found, the patch would
    // be near 3 MiB.
    EXPECT_LT(fs::file_size(patch), (64 << 10) + 4096);
    fs::copy(oldTree, target, fs::copy_options::recursive);
    ASSERT_EQ(apply(), EXAPATCH_SUCCESS);
    EXPECT_EQ(testsupport::readFile(target / "data/assets.pak"), now);
}

TEST_F(ExpapplyTest, BuilderOutputForIdenticalTreesChangesNothing) {
    ASSERT_EQ(testsupport::runPatchBuilder(oldTree, oldTree, patch), 0);
    // No file differs, so the patch is a bare header without entries, and applying it must still
    // succeed.
    EXPECT_EQ(fs::file_size(patch), expapply::kHeaderSize);
    EXPECT_EQ(apply(), EXAPATCH_SUCCESS);
    EXPECT_EQ(testsupport::snapshotTree(target), testsupport::snapshotTree(oldTree));
}

TEST_F(ExpapplyTest, BuilderRefusesTreesWithLinks) {
    // Has to come before create_symlink, which throws where links cannot be made.
    SKIP_WITHOUT_SYMLINKS();
    // The link resolves to an existing file inside the new tree, so the builder refuses it for
    // being a link and not for dangling.
    fs::create_symlink("lib/core.so", newTree / "link.so");
    // A separate output name, because SetUp already left a finished p.rtp that would spoil the
    // checks for absence.
    EXPECT_NE(testsupport::runPatchBuilder(oldTree, newTree, tmp.path() / "q.rtp"), 0);
    EXPECT_FALSE(fs::exists(tmp.path() / "q.rtp"));
    EXPECT_FALSE(fs::exists(tmp.path() / "q.rtp.part"));
}

}  // namespace
