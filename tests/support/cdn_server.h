#pragma once
// A CDN on loopback: files served at fixed paths (byte ranges included), each path
// registered before the server starts; a request for any other path fails the test.
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "tests/support/http_server.h"

namespace testsupport {

class CdnServer {
public:
    // Serves `bytes` at `path`; before start() only.
    void put(const std::string& path, const std::string& bytes);
    // Serves `path` with `handler`; before start() only.
    void handle(const std::string& path, HttpServer::Handler handler);
    // Changes what a registered path serves; also while the server runs.
    void replace(const std::string& path, const std::string& bytes);
    void start() { server_.start(); }

    // The server's root URL; tests add it (with a prefix) to the CDN list.
    std::string baseUrl() const { return server_.baseUrl(); }
    size_t count(const std::string& path) const { return server_.count(path); }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    HttpServer& server() { return server_; }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> files_;
    // Last: it stops (and its handlers end) before the files they read go.
    HttpServer server_;
};

}  // namespace testsupport
