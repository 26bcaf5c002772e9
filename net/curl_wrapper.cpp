#include "net/curl_wrapper.h"

#include <utility>

#include "net/curl_share.h"
#include "net/proxy_choice.h"
#include "net/request_settings.h"

namespace Launcher {

namespace {
// ASCII case is ignored, so "HTTPS" matches too. "http" fails when its terminator meets the 's',
// and "httpsx" fails the final test.
bool isHttpsScheme(const char* scheme) {
    if (!scheme)
        return false;
    const char* expected = "https";
    for (; *expected; ++scheme, ++expected) {
        char c = *scheme;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != *expected)
            return false;
    }
    return *scheme == '\0';
}
}  // namespace

CURLWrapper::CURLWrapper(_Util::CCancelObj::Pool* pool, bool registerNow) : CCancelObj(pool) {
    CURLSH* share = sharedCurlState();
    if (handle_) {
        setOption(CURLOPT_FOLLOWLOCATION, 1L);
        setOption(CURLOPT_MAXREDIRS, kMaxRedirects);
        // A downloaded configuration or a hijacked server must not make the launcher read
        // local files or speak other protocols.
        setOption(CURLOPT_PROTOCOLS_STR, "http,https");
        setOption(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        setOption(CURLOPT_FILETIME, 1L);
        setOption(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        // Transfers run on several threads; name resolution must not use signals.
        setOption(CURLOPT_NOSIGNAL, 1L);
        // Cancellation: the progress callback runs at least once a second, also when stalled.
        setOption(CURLOPT_NOPROGRESS, 0L);
        setOption(CURLOPT_XFERINFOFUNCTION, &CURLWrapper::progressCallback);
        setOption(CURLOPT_XFERINFODATA, this);
        // Every request of a redirect chain passes here before it is sent.
        setOption(CURLOPT_PREREQFUNCTION, &CURLWrapper::prereqCallback);
        setOption(CURLOPT_PREREQDATA, this);
        if (share)
            setOption(CURLOPT_SHARE, share);
        if (setOption(CURLOPT_SSL_OPTIONS, kSslOptions) == CURLE_OK)
            sslOptions_ = kSslOptions;
        std::string ca = trustedCaFile();
        if (!ca.empty())
            setOption(CURLOPT_CAINFO, ca.c_str());
    }
    if (registerNow)
        registerWithPool();
}

CURLWrapper::~CURLWrapper() {
    // The handle goes first because its CURLOPT_HTTPHEADER option points at the header list, which
    // libcurl does not copy.
    handle_.release();
    headers_.release();
    unregisterFromPool();
}

void CURLWrapper::cancel() {
    markCancelled();
}

bool CURLWrapper::isSucceeded(CURLcode code) {
    if (code != CURLE_OK)
        return false;
    int s = responseStatus();
    return s >= 200 && s <= 299;
}

CURLcode CURLWrapper::setUrl(const std::string& url) {
    CURLcode code = setOption(CURLOPT_URL, url.c_str());
    ProxyChoice choice = proxyForUrl(url);
    if (choice.source == ProxyChoice::Source::system) {
        // An empty proxy connects directly, also past the environment's variables.
        setOption(CURLOPT_PROXY, choice.proxy.c_str());
        if (!choice.noProxy.empty())
            setOption(CURLOPT_NOPROXY, choice.noProxy.c_str());
    }
    return code;
}

bool CURLWrapper::appendHeader(const char* line) {
    if (!line || !headers_.append(line))
        return false;
    // The first append turns a null list into a real one, so the handle needs the head again.
    // False here leaves the line in the list.
    return setOption(CURLOPT_HTTPHEADER, headers_.get()) == CURLE_OK;
}

// The sink holds `out` by reference, so the string must outlive the transfer.
void CURLWrapper::receiveInto(std::string& out, size_t cap) {
    out.clear();
    setSink([&out, cap](const char* data, size_t size) {
        // Comparing with the room left avoids an overflowing sum: with a cap of 10 and 8 bytes
        // held, a chunk of 3 is refused whole while one of 2 fits.
        if (size > cap - out.size())
            return false;
        out.append(data, size);
        return true;
    });
}

void CURLWrapper::setSink(Sink sink) {
    sink_ = std::move(sink);
    setOption(CURLOPT_WRITEFUNCTION, &CURLWrapper::writeCallback);
    setOption(CURLOPT_WRITEDATA, this);
    setOption(CURLOPT_NOBODY, 0L);
}

int CURLWrapper::responseStatus() {
    // -1 means not read yet. A failed read is stored as 0, so later calls do not ask libcurl
    // again.
    if (status_ == -1) {
        long code = 0;
        if (!handle_ || curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
            code = 0;
        status_ = static_cast<int>(code);
    }
    return status_;
}

void CURLWrapper::resetStatus() {
    status_ = -1;
    statusChecked_ = false;
}

CURLcode CURLWrapper::perform() {
    resetStatus();
    tlsSeen_ = false;
    beforePerform();
    CURLcode code = handle_ ? curl_easy_perform(handle_.get()) : CURLE_BAD_FUNCTION_ARGUMENT;
    afterPerform(code);
    return code;
}

// Sets the flag itself before calling the virtual cancel(), so the request counts as cancelled
// even if an override does not mark it.
void CURLWrapper::refuse() {
    markCancelled();
    cancel();
}

size_t CURLWrapper::writeCallback(char* data, size_t size, size_t count, void* self) {
    auto* req = static_cast<CURLWrapper*>(self);
    if (!req || req->isCancelled())
        return 0;
    size_t n = size * count;
    // Judged once, before the sink sees a byte: a 404 page is refused here and never collected.
    if (!req->statusChecked_) {
        int s = req->responseStatus();
        if (s < 200 || s > 299 || !req->validate()) {
            req->refuse();
            return 0;
        }
        req->statusChecked_ = true;
    }
    if (!req->sink_ || (data && n > 0 && !req->sink_(data, n))) {
        req->refuse();
        return 0;
    }
    return n;
}

int CURLWrapper::progressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* req = static_cast<CURLWrapper*>(self);
    return req && req->isCancelled() ? 1 : 0;
}

int CURLWrapper::prereqCallback(void* self, char*, char*, int, int) {
    auto* req = static_cast<CURLWrapper*>(self);
    if (!req)
        return CURL_PREREQFUNC_ABORT;
    char* scheme = nullptr;
    // http followed by https passes and sets the marker; an http request after that is aborted. A
    // scheme left null counts as not https.
    curl_easy_getinfo(req->handle(), CURLINFO_SCHEME, &scheme);
    // Once a request of this transfer went over TLS, no later one may drop it.
    if (isHttpsScheme(scheme))
        req->tlsSeen_ = true;
    else if (req->tlsSeen_)
        return CURL_PREREQFUNC_ABORT;
    return CURL_PREREQFUNC_OK;
}

}  // namespace Launcher
