/*
 * Serves in-memory bytes through the wrapped HTTP server; each handler looks its path up when a
 * request arrives, so replace() affects the next request without registering the route again.
 */
#include "tests/support/cdn_server.h"

namespace testsupport {

void CdnServer::put(const std::string& path, const std::string& bytes) {
    {
        std::lock_guard lock(mutex_);
        files_[path] = bytes;
    }
    server_.get(path, [this, path](const httplib::Request&, httplib::Response& res) {
        std::string body;
        {
            // The copy lets the lock go before the response is filled.
            std::lock_guard lock(mutex_);
            body = files_[path];
        }
        res.set_content(body, "application/octet-stream");
    });
}

void CdnServer::handle(const std::string& path, HttpServer::Handler handler) {
    server_.get(path, std::move(handler));
}

void CdnServer::replace(const std::string& path, const std::string& bytes) {
    std::lock_guard lock(mutex_);
    files_[path] = bytes;
}

}  // namespace testsupport
