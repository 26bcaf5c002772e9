#pragma once
// Cancellable objects and the registry that cancels them all at once.
#include <atomic>
#include <mutex>
#include <unordered_set>

namespace _Util {

// A registry of live instances, guarded by its own mutex.
template <class T>
class TInstancePool {
public:
    void addInstance(T* obj) {
        std::lock_guard lock(mutex_);
        instances_.insert(obj);
    }
    // Waits while a walk over the instances (cancelAll) runs.
    void removeInstance(T* obj) {
        std::lock_guard lock(mutex_);
        instances_.erase(obj);
    }

protected:
    std::mutex mutex_;
    std::unordered_set<T*> instances_;
};

class CCancelObj {
public:
    class Pool : public TInstancePool<CCancelObj> {
    public:
        // Marks every object registered now as cancelled and calls its cancel(). Holds the
        // pool's mutex for the whole walk, so no object is destroyed while it is cancelled.
        virtual void cancelAll();
        virtual ~Pool() = default;
    };

    // Remembers `pool`; the derived class registers once its cancel() can run (a pool walk
    // on another thread must never reach a half-built object).
    explicit CCancelObj(Pool* pool) : pool_(pool) {}
    CCancelObj(const CCancelObj&) = delete;
    CCancelObj& operator=(const CCancelObj&) = delete;
    // Unregisters when the derived class has not done so already.
    virtual ~CCancelObj();
    virtual void cancel() = 0;

    bool isCancelled() const { return cancelled_.load(); }
    Pool* pool() const { return pool_; }

protected:
    // Sticky: once cancelled, an object stays cancelled.
    void markCancelled() { cancelled_.store(true); }
    // Adds the object to its pool (nothing for a null pool).
    void registerWithPool();
    // Removes the object from its pool, waiting for a running walk; call it first in the
    // destructor of the class that registered. Idempotent.
    void unregisterFromPool();

private:
    Pool* pool_;
    bool registered_ = false;
    std::atomic<bool> cancelled_{false};

    friend class Pool;
};

}  // namespace _Util
