#include "net/curl_share.h"

#include <cstddef>
#include <mutex>

#include "net/curl_owners.h"

namespace Launcher {

namespace {

// One mutex per kind of shared data; the worker, the loaders and the reporter run at once.
// Connections are not shared (see the idle handles below).
class SharedCurlState {
public:
    SharedCurlState() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share_.reset(curl_share_init());
        if (!share_)
            return;
        curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &lock);
        curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &unlock);
        curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    // The idle handles use the share: they go first.
    ~SharedCurlState() {
        for (std::size_t i = 0; i < idleCount_; ++i)
            curl_easy_cleanup(idle_[i]);
    }

    CURLSH* get() const { return share_.get(); }

    // The handle given back last (its connections are the likeliest to be reused), or null.
    CURL* takeIdle() {
        std::lock_guard<std::mutex> guard(idleMutex_);
        return idleCount_ > 0 ? idle_[--idleCount_] : nullptr;
    }
    // False when the idle handles are at their cap: the caller cleans the handle up.
    bool keepIdle(CURL* handle) {
        std::lock_guard<std::mutex> guard(idleMutex_);
        if (idleCount_ == kMaxIdleHandles)
            return false;
        idle_[idleCount_++] = handle;
        return true;
    }

private:
    static std::mutex* mutexFor(void* self, curl_lock_data data) {
        auto* state = static_cast<SharedCurlState*>(self);
        if (data < 0 || data >= CURL_LOCK_DATA_LAST)
            data = CURL_LOCK_DATA_NONE;
        return &state->mutexes_[data];
    }
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        mutexFor(self, data)->lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) { mutexFor(self, data)->unlock(); }

    // More than the transfers that run at once (the worker, the loaders, the reporter).
    static constexpr std::size_t kMaxIdleHandles = 8;

    std::mutex mutexes_[CURL_LOCK_DATA_LAST];
    _CurlShare share_;
    std::mutex idleMutex_;
    CURL* idle_[kMaxIdleHandles] = {};
    std::size_t idleCount_ = 0;
};

SharedCurlState& sharedState() {
    static SharedCurlState state;
    return state;
}

}  // namespace

CURLSH* sharedCurlState() {
    return sharedState().get();
}

CURL* takeEasyHandle() {
    SharedCurlState& state = sharedState();  // libcurl's global initialisation comes first
    CURL* handle = state.takeIdle();
    return handle ? handle : curl_easy_init();
}

void giveBackEasyHandle(CURL* handle) {
    if (!handle)
        return;
    // Forgets every option (callbacks pointing at the request that ends included); keeps the
    // open connections.
    curl_easy_reset(handle);
    if (!sharedState().keepIdle(handle))
        curl_easy_cleanup(handle);
}

}  // namespace Launcher
