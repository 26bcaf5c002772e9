/*
 * Runs a cpp-httplib server on its own thread and checks the traffic it gets. Routes are
 * registered first; start() then installs a hook that notes each request before routing, binds a
 * port and begins to listen. Server threads append to the request lists under the mutex, and the
 * accessors return copies or counts taken under it. Paths without a route are collected while
 * serving and become test failures in the destructor.
 */
#include "tests/support/http_server.h"

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

namespace testsupport {

// The map compares names without regard to case, so "range" finds "Range".
std::string RecordedRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

HttpServer::HttpServer() : server_(std::make_unique<httplib::Server>()) {}

HttpServer::HttpServer(const std::string& certFile, const std::string& keyFile)
    : server_(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())),
      tls_(true) {}

HttpServer::~HttpServer() {
    // Set before stop(), so that a handler stalling in waitOrStop() returns; otherwise the join
    // would wait for its full delay.
    stopping_.store(true);
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
    // No lock is needed here, as the serving thread has been joined.
    for (const std::string& path : unexpected_)
        ADD_FAILURE() << "unexpected request to " << path;
}

void HttpServer::get(const std::string& path, Handler handler) {
    routes_.push_back(path);
    server_->Get(path, [handler](const httplib::Request& req, httplib::Response& res) {
        handler(req, res);
    });
}

void HttpServer::start() {
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        RecordedRequest r{req.method, req.path, {}};
        for (const auto& [name, value] : req.headers)
            r.headers.emplace(name, value);
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(r));
        // Paths are compared as literal text, so a route given as a regular expression would have
        // its matches reported as unexpected. Reading routes_ from server threads relies on get()
        // not being called after start().
        if (std::find(routes_.begin(), routes_.end(), req.path) == routes_.end())
            unexpected_.push_back(req.path);
        // Unhandled passes the request on to the normal route lookup.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    if (keepAlive_)
        server_->set_keep_alive_timeout(1);
    else
        server_->set_keep_alive_max_count(1);
    // Binding apart from listening makes the port known before the thread starts, so baseUrl() is
    // valid once start() returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    EXPECT_GT(port_, 0) << "no loopback port";
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Serve before the first request: wait until the accept loop runs.
    for (int i = 0; i < 500 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::string HttpServer::baseUrl() const {
#ifdef _WIN32
    // Schannel matches the host against the certificate's DNS names only.
    const char* host = tls_ ? "localhost" : "127.0.0.1";
#else
    const char* host = "127.0.0.1";
#endif
    return std::string(tls_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_);
}

long HttpServer::tlsHandshakes() const {
    if (!tls_)
        return 0;
    // The cast holds because tls_ is set only by the constructor that creates an SSLServer.
    return SSL_CTX_sess_accept_good(static_cast<httplib::SSLServer&>(*server_).ssl_context());
}

long HttpServer::tlsResumedSessions() const {
    if (!tls_)
        return 0;
    return SSL_CTX_sess_hits(static_cast<httplib::SSLServer&>(*server_).ssl_context());
}

std::vector<RecordedRequest> HttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t HttpServer::count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return std::count_if(requests_.begin(), requests_.end(),
                         [&](const RecordedRequest& r) { return r.path == path; });
}

// Sleeps in 5 ms slices to notice a stop soon; with `ms` at 0 it just reports whether the server
// is still running.
bool HttpServer::waitOrStop(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (stopping_.load())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stopping_.load();
}

}  // namespace testsupport
