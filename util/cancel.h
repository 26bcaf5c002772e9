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
        // Cancels every object registered now.
        virtual void cancelAll();
        virtual ~Pool() = default;
    };

    // Registers with `pool` when it is not null.
    explicit CCancelObj(Pool* pool);
    CCancelObj(const CCancelObj&) = delete;
    CCancelObj& operator=(const CCancelObj&) = delete;
    virtual ~CCancelObj();
    virtual void cancel() = 0;

    bool isCancelled() const { return cancelled_.load(); }
    Pool* pool() const { return pool_; }

protected:
    void markCancelled() { cancelled_.store(true); }

    Pool* pool_;
    std::atomic<bool> cancelled_{false};

    friend class Pool;
};

}  // namespace _Util
