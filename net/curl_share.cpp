#include "net/curl_share.h"

#include <mutex>

#include "net/curl_owners.h"

namespace Launcher {

namespace {

// One mutex per kind of shared data; the worker, the loaders and the reporter run at once.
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
        curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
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

}  // namespace

CURLSH* sharedCurlState() {
    static SharedCurlState state;
    return state.get();
}

}  // namespace Launcher
