/*
 * Tests the fault injection and overrides that other tests rely on, using real directory and file
 * operations in a temporary folder. A fault is registered first, then the matching platform call
 * is made and its result and error are examined. Registered faults are shared by the whole process
 * and stay until they are used up or cleared.
 */
#include "platform/seam/platform_seam.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::seam::Call;
using platform::seam::injectFault;

class TestDoubleTest : public ::testing::Test {
protected:
    // Runs even when an assertion ends a test early, so no fault or override reaches the next
    // test.
    void TearDown() override { platform::seam::resetAll(); }

    // Tries to create the directory `name` and removes it again when that worked.
    bool makeDir(const std::string& name, platform::SysError* out = nullptr) {
        platform::SysError err;
        bool ok = platform::makeDirectory(tmp.file(name), err);
        // Removing the directory lets the same name be used again; otherwise a second call would
        // fail for a real reason. On success err comes from the removal, so it describes the
        // creation only when false is returned.
        if (ok)
            platform::removeEntry(tmp.file(name), err);
        if (out)
            *out = err;
        return ok;
    }

    testsupport::TempDir tmp;
};

TEST_F(TestDoubleTest, TimesCountsTheFailingCalls) {
    struct Case {
        int times;
        int failing;  // of six calls
    } cases[] = {{0, 0}, {1, 1}, {3, 3}, {-1, 6}};
    // Six attempts per row: with a count of 3 the first three fail and the rest succeed, and -1
    // never runs out.
    for (const Case& c : cases) {
        platform::seam::clearFaults();
        injectFault({Call::makeDirectory, L"", 0, c.times});
        int failed = 0;
        for (int i = 0; i < 6; ++i)
            failed += makeDir("d") ? 0 : 1;
        EXPECT_EQ(failed, c.failing) << "times " << c.times;
    }
    platform::seam::clearFaults();
    EXPECT_TRUE(makeDir("d")) << "cleared faults fail nothing";
}

TEST_F(TestDoubleTest, PathContainsSelectsThePathsThatFail) {
    // No count is given, so the fault is not used up. The text may stand anywhere in the path, as
    // in "a-locked-dir".
    injectFault({Call::makeDirectory, L"locked"});
    EXPECT_FALSE(makeDir("a-locked-dir"));
    EXPECT_TRUE(makeDir("free"));

    // For moves either path may match.
    testsupport::writeFile(tmp.path() / "src", "x");
    injectFault({Call::movePath, L"target"});
    platform::SysError err;
    EXPECT_FALSE(platform::movePath(tmp.file("src"), tmp.file("target"), err));
    // Repeated to show that the fault is still in force. The failed moves left the source in
    // place, which the next move needs.
    EXPECT_FALSE(platform::movePath(tmp.file("src"), tmp.file("target"), err));
    EXPECT_TRUE(platform::movePath(tmp.file("src"), tmp.file("elsewhere"), err));
    // A fault of one call leaves the others alone.
    EXPECT_TRUE(platform::removeEntry(tmp.file("elsewhere"), err));
}

TEST_F(TestDoubleTest, CodeDefaultsToAccessDenied) {
    platform::SysError err;
    injectFault({Call::makeDirectory, L"", 0, 1});
    EXPECT_FALSE(makeDir("d", &err));
    EXPECT_TRUE(platform::isAccessDenied(err.code));
    EXPECT_EQ(err.code, platform::accessDeniedCode());
    EXPECT_EQ(err.text, "injected failure");

    // A code other than 0 is passed on unchanged.
    injectFault({Call::makeDirectory, L"", 28, 1});
    EXPECT_FALSE(makeDir("d", &err));
    EXPECT_EQ(err.code, 28);
    EXPECT_TRUE(err.failed());
}

TEST_F(TestDoubleTest, TheFirstMatchingFaultIsUsedUp) {
    // Both faults match the same call. They are used in the order of registration, one per call,
    // so the codes come out as 11, then 22, and the third call is real.
    injectFault({Call::makeDirectory, L"", 11, 1});
    injectFault({Call::makeDirectory, L"", 22, 1});
    platform::SysError err;
    EXPECT_FALSE(makeDir("d", &err));
    EXPECT_EQ(err.code, 11);
    EXPECT_FALSE(makeDir("d", &err));
    EXPECT_EQ(err.code, 22);
    EXPECT_TRUE(makeDir("d"));
}

TEST_F(TestDoubleTest, ResetAllForgetsOverrides) {
    const std::wstring programFiles =
        platform::specialFolder(platform::SpecialFolder::programFiles);
    platform::seam::setModulePath(std::wstring(L"/x/launcher.exe"));
    platform::seam::setFreeBytes(7);
    platform::seam::setSpecialFolder(platform::SpecialFolder::programFiles, L"/pf");
    // Has no count and matches every path, so the last check can pass only if the reset drops it.
    injectFault({Call::makeDirectory, L""});
    platform::seam::resetAll();
    // The real path and free space vary by machine, so these checks only rule out the overridden
    // values.
    EXPECT_NE(platform::modulePath(), L"/x/launcher.exe");
    EXPECT_NE(platform::freeBytes(tmp.path().wstring()), std::optional<std::uint64_t>(7));
    EXPECT_EQ(platform::specialFolder(platform::SpecialFolder::programFiles), programFiles);
    EXPECT_TRUE(makeDir("d"));
}

}  // namespace
