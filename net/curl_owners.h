#pragma once
// Owners of the libcurl handles: a header list, a share handle and a parsed URL (a request's easy
// handle is owned by _CurlThreadEasy, net/curl_share.h).
#include <curl/curl.h>

#include "util/owner.h"

namespace Launcher {

class _CurlHeaders : public _Util::_TSmartPtrEX<curl_slist> {
public:
    _CurlHeaders() : _TSmartPtrEX(nullptr, &curl_slist_free_all) {}

    // Appends one line; false (the list unchanged) when libcurl cannot copy it.
    bool append(const char* line) {
        curl_slist* grown = curl_slist_append(handle_, line);
        if (!grown)
            return false;
        handle_ = grown;
        return true;
    }
};

class _CurlShare : public _Util::_TSmartPtrEX<CURLSH> {
public:
    _CurlShare() : _TSmartPtrEX(nullptr, &cleanupShare) {}
    explicit _CurlShare(CURLSH* handle) : _TSmartPtrEX(handle, &cleanupShare) {}

private:
    static void cleanupShare(CURLSH* share) { curl_share_cleanup(share); }
};

class _CurlUrl : public _Util::_TSmartPtrEX<CURLU> {
public:
    _CurlUrl() : _TSmartPtrEX(curl_url(), &curl_url_cleanup) {}
};

}  // namespace Launcher
