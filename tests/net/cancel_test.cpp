/*
 * Checks the pool that cancels registered objects from another place in the program. Objects join
 * and leave the pool themselves, and leaving must wait while a cancelAll walk is running.
 */
#include "util/cancel.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace _Util {
namespace {

// Registers in its own constructor and leaves in its own destructor, so the pool can call the
// overridden cancel() only while the Probe part exists.
class Probe : public CCancelObj {
public:
    explicit Probe(Pool* pool, int cancelMs = 0) : CCancelObj(pool), cancelMs_(cancelMs) {
        registerWithPool();
    }
    ~Probe() override { unregisterFromPool(); }
    void cancel() override {
        // Set before the sleep, so another thread can tell that the walk is inside this call;
        // cancelDone follows at the end.
        inCancel.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(cancelMs_));
        ++cancels;
        cancelDone.store(true);
    }
    std::atomic<bool> inCancel{false};
    std::atomic<bool> cancelDone{false};
    std::atomic<int> cancels{0};

private:
    int cancelMs_;
};

TEST(CancelPool, CancelAllMarksAndCancelsEveryRegisteredObject) {
    CCancelObj::Pool pool;
    // A null pool means the object belongs to none, so cancelAll must not reach it.
    Probe a(&pool), b(&pool), alone(nullptr);
    pool.cancelAll();
    EXPECT_TRUE(a.isCancelled());
    EXPECT_TRUE(b.isCancelled());
    EXPECT_EQ(a.cancels.load(), 1);
    EXPECT_FALSE(alone.isCancelled());
    EXPECT_EQ(alone.cancels.load(), 0);
}

TEST(CancelPool, DestroyedObjectsLeaveThePool) {
    CCancelObj::Pool pool;
    auto gone = std::make_unique<Probe>(&pool);
    Probe stays(&pool);
    gone.reset();
    pool.cancelAll();  // would touch freed memory if `gone` were still registered
    EXPECT_EQ(stays.cancels.load(), 1);
}

TEST(CancelPool, DestructionWaitsForARunningWalk) {
    CCancelObj::Pool pool;
    Probe slow(&pool, 300);
    auto other = std::make_unique<Probe>(&pool);
    bool walkFinishedFirst = false;
    std::thread destroyer([&] {
        // Waits until the walk is inside slow's 300 ms cancel. If reset() did not block until
        // then, cancelDone would still read false.
        while (!slow.inCancel.load())
            std::this_thread::yield();
        other.reset();
        walkFinishedFirst = slow.cancelDone.load();
    });
    pool.cancelAll();
    destroyer.join();
    EXPECT_TRUE(walkFinishedFirst);
}

}  // namespace
}  // namespace _Util
