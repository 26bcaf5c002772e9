#include "net/curl_share.h"

#include <mutex>

#include "net/curl_owners.h"

namespace Launcher {

namespace {

// One mutex per kind of shared data; the worker, the loaders and the reporter run at once.
// Connections are not shared (see the kept handles below).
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

    CURLSH* get() const { return share_.get(); }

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

    std::mutex mutexes_[CURL_LOCK_DATA_LAST];
    _CurlShare share_;
};

// The thread's kept easy handle; cleaned up when the thread ends (for the main thread
// before the share object, which outlives every thread-local object).
struct KeptHandle {
    CURL* handle = nullptr;
    bool inUse = false;
    ~KeptHandle() {
        if (handle)
            curl_easy_cleanup(handle);
    }
};

KeptHandle& keptHandle() {
    thread_local KeptHandle kept;
    return kept;
}

}  // namespace

CURLSH* sharedCurlState() {
    static SharedCurlState state;
    return state.get();
}

CURL* takeEasyHandle() {
    sharedCurlState();  // libcurl's global initialisation comes first
    KeptHandle& kept = keptHandle();
    if (kept.inUse)
        return curl_easy_init();
    if (!kept.handle)
        kept.handle = curl_easy_init();
    kept.inUse = kept.handle != nullptr;
    return kept.handle;
}

void giveBackEasyHandle(CURL* handle) {
    if (!handle)
        return;
    KeptHandle& kept = keptHandle();
    if (handle != kept.handle) {
        curl_easy_cleanup(handle);
        return;
    }
    // Forgets every option (callbacks pointing at the request that ends included); keeps the
    // open connections.
    curl_easy_reset(handle);
    kept.inUse = false;
}

}  // namespace Launcher
