#pragma once
// One HTTP(S) transfer over one libcurl easy handle: the handle defaults, the write callback
// that judges the response on its first body bytes, the lazy status read and cancellation.
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include <curl/curl.h>

#include "net/curl_owners.h"
#include "net/curl_share.h"
#include "util/cancel.h"

namespace Launcher {

// Calling order for one transfer: construct; set the options (setOption, appendHeader, the
// URL with setUrl, the sink with receiveInto or setSink); perform(); read the code,
// responseStatus() and what the sink collected; destroy. A request is used for one transfer
// on one thread, the thread that constructs and destroys it.
class CURLWrapper : public _Util::CCancelObj {
public:
    // Receives every body chunk; false aborts the transfer.
    using Sink = std::function<bool(const char* data, size_t size)>;

    // Cap of a body collected into memory: a hostile or broken server cannot exhaust memory.
    static constexpr size_t kMaxInMemoryBody = 16u * 1024 * 1024;
    // Redirects followed before the transfer fails with CURLE_TOO_MANY_REDIRECTS.
    static constexpr long kMaxRedirects = 10;
    static constexpr long kConnectTimeoutSeconds = 30;
    // TLS options of every request. Schannel otherwise fails the handshake when the
    // certificate's revocation server cannot be reached (a firewall, a captive portal); a
    // certificate that is known to be revoked is still refused. Other TLS back-ends ignore it.
    static constexpr long kSslOptions = CURLSSLOPT_REVOKE_BEST_EFFORT;

    // Registers with `pool` when it is not null; a request with a null pool is never reached
    // by cancelAll. Creates the handle and applies the defaults: redirects followed (http and
    // https only, never from https down to http), file time requested, connect time-out,
    // certificate verification on, shared DNS and TLS session caches, and the connections
    // of the thread's earlier requests.
    explicit CURLWrapper(_Util::CCancelObj::Pool* pool) : CURLWrapper(pool, true) {}
    ~CURLWrapper() override;

    // Makes a running transfer end within about a second with an error, also when no byte
    // flows. Callable from any thread: it only sets state that the transfer's own callbacks
    // read.
    void cancel() override;
    virtual void beforePerform() {}
    // Judges the response when its first body bytes arrive; false aborts the transfer.
    virtual bool validate() { return true; }
    virtual void afterPerform(CURLcode) {}
    // True for CURLE_OK with a status in 200..299.
    virtual bool isSucceeded(CURLcode code);

    CURL* handle() const { return handle_.get(); }
    // The TLS options the handle took (CURLOPT_SSL_OPTIONS); 0 when libcurl refused them.
    long sslOptions() const { return sslOptions_; }
    template <class T>
    CURLcode setOption(CURLoption option, T value) {
        return curl_easy_setopt(handle_.get(), option, value);
    }
    // Sets CURLOPT_URL, and the proxy options when the system's settings choose the proxy
    // for it (net/proxy_choice.h).
    CURLcode setUrl(const std::string& url);
    // Appends one header line and hands the list to the handle again.
    bool appendHeader(const char* line);
    // Empties `out` and collects the body into it; a body longer than `cap` aborts the
    // transfer (CURLE_WRITE_ERROR, like any refused chunk).
    void receiveInto(std::string& out, size_t cap = kMaxInMemoryBody);
    // Installs `sink` as the receiver of the body.
    void setSink(Sink sink);

    // The HTTP status, read from libcurl once per transfer; 0 when no response arrived.
    int responseStatus();
    // Forgets the status of an earlier transfer (perform() does this itself).
    void resetStatus();
    // Runs the transfer: resetStatus, beforePerform, curl_easy_perform, afterPerform.
    CURLcode perform();

protected:
    // A derived class passes false and registers (and unregisters) itself.
    CURLWrapper(_Util::CCancelObj::Pool* pool, bool registerNow);

private:
    static size_t writeCallback(char* data, size_t size, size_t count, void* self);
    static int progressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static int prereqCallback(void* self, char*, char*, int, int);
    void refuse();

    Sink sink_;
    _CurlHeaders headers_;
    _CurlThreadEasy handle_;
    int status_ = -1;
    bool statusChecked_ = false;
    bool tlsSeen_ = false;
    long sslOptions_ = 0;
};

}  // namespace Launcher
