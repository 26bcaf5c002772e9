// The single-instance lock and the relaunch wait.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/env.h"
#include "platform/lock.h"
#include "platform/seam/platform_seam.h"
#include "platform/system.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "win/instance_lock.h"

namespace Launcher {
namespace {

// Here other_ plays the foreign launcher: a test takes the lock through it and then tries
// CInstanceLock against it. SetUp points the named locks at a temporary directory, to keep them
// apart from those of a launcher running on the same machine.
class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all);
        testsupport::isolateNamedLocks(env_, runtime_.path().wstring());
    }
    void TearDown() override {
        if (other_)
            platform::releaseNamedLock(other_);
        env_.restore();
        platform::seam::clearFaults();
    }
    // Another launcher holding the lock.
    void holdElsewhere() {
        // A failing ASSERT leaves only this helper, so the calling test would still run on.
        ASSERT_EQ(platform::acquireNamedLock(kInstanceMutexName, other_),
                  platform::LockResult::acquired);
    }
    // The test has to join releaser_ before it ends: the thread writes other_ without a lock while
    // TearDown reads it, and destroying a joinable std::thread terminates the process.
    void releaseElsewhereAfter(unsigned ms) {
        releaser_ = std::thread([this, ms] {
            platform::sleepMs(ms);
            platform::releaseNamedLock(other_);
            other_ = nullptr;
        });
    }

    testsupport::TempDir runtime_;
    testsupport::ScopedEnv env_;
    platform::NamedLock other_ = nullptr;
    std::thread releaser_;
};

TEST(RelaunchWords, OnlyTheWholeCommandLineCounts) {
    struct Case {
        const wchar_t* line;
        bool relaunch;
    } cases[] = {
        {L"rerun", true},          {L"RERUN", true},
        {L"lauhcher_rerun", true}, {L"LauhcherAws_Rerun", true},
        {L"RERUN_elevated", true}, {L"launcher_rerun", false},
        {L"rerun now", false},     {L" rerun", false},
        {L"rerun ", false},        {L"", false},
        {L"Rerun_2", true},        {L"rerun_elevated_3", true},
        {L"rerun_1", false},       {L"rerun_02", false},
        {nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isRelaunchCommandLine(c.line), c.relaunch) << (c.line ? c.line : L"null");
}

TEST_F(InstanceLockTest, TheFirstInstanceGetsItAndKeepsIt) {
    CInstanceLock lock;
    EXPECT_TRUE(lock.acquire(nullptr));
    EXPECT_TRUE(lock.held());
    EXPECT_TRUE(lock.acquire(L"")) << "already held";
    CInstanceLock second;
    EXPECT_FALSE(second.acquire(L""));
    // The second object proves that the named lock itself was freed: the call that just failed for
    // it now succeeds.
    lock.release();
    EXPECT_FALSE(lock.held());
    EXPECT_TRUE(second.acquire(L""));
}

TEST_F(InstanceLockTest, ASecondInstanceWithoutTheRelaunchWordGivesUpAtOnce) {
    holdElsewhere();
    // The cast gives the list a single element type; a bare nullptr beside the literals would not
    // deduce.
    for (const wchar_t* line : {static_cast<const wchar_t*>(nullptr), L"", L"rerun please"}) {
        CInstanceLock lock;
        const std::uint64_t start = platform::tickCountMs();
        EXPECT_FALSE(lock.acquire(line));
        EXPECT_LT(platform::tickCountMs() - start, kRelaunchWaitMs) << "no wait";
    }
}

TEST_F(InstanceLockTest, ARelaunchWaitsForThePreviousInstanceToEnd) {
    holdElsewhere();
    // The release must fall inside the relaunch wait, so 400 has to stay below kRelaunchWaitMs.
    releaseElsewhereAfter(400);
    CInstanceLock lock;
    const std::uint64_t start = platform::tickCountMs();
    EXPECT_TRUE(lock.acquire(L"RERUN"));
    EXPECT_GE(platform::tickCountMs() - start, 400u);
    releaser_.join();
}

TEST_F(InstanceLockTest, ARelaunchGivesUpAfterThreeSeconds) {
    holdElsewhere();
    CInstanceLock lock;
    const std::uint64_t start = platform::tickCountMs();
    // Nobody releases other_ during this test, so the wait runs its full length.
    EXPECT_FALSE(lock.acquire(L"rerun"));
    EXPECT_GT(platform::tickCountMs() - start, kRelaunchWaitMs);
}

TEST_F(InstanceLockTest, ALockThatCannotBeCreatedIsLikeAnotherInstance) {
    platform::seam::injectFault({platform::seam::Call::acquireNamedLock, L"", 0, -1});
    CInstanceLock lock;
    const std::uint64_t start = platform::tickCountMs();
    // Even the relaunch word does not wait here: only a lock held elsewhere is waited for.
    EXPECT_FALSE(lock.acquire(L"rerun"));
    EXPECT_LT(platform::tickCountMs() - start, kRelaunchWaitMs) << "no wait";

    // Failing during the wait ends the wait.
    platform::seam::clearFaults();
    // This goes through acquireNamedLock too, so it works only once the fault is cleared.
    holdElsewhere();
    // The holder keeps the lock throughout, so only the fault injected after 200 ms can end the
    // wait early.
    std::thread breaker([] {
        platform::sleepMs(200);
        platform::seam::injectFault({platform::seam::Call::acquireNamedLock, L"", 0, -1});
    });
    const std::uint64_t waitStart = platform::tickCountMs();
    EXPECT_FALSE(lock.acquire(L"rerun"));
    EXPECT_LT(platform::tickCountMs() - waitStart, kRelaunchWaitMs);
    breaker.join();
}

}  // namespace
}  // namespace Launcher
