#pragma once
// A real HTTP(S) server on a loopback port chosen at run time, in the test process, that
// records every request and states what it expects: a request to a path without a handler
// fails the test.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Debian builds its cpp-httplib library with these; the header must see the same. (The
// Windows build uses the header alone, without brotli.)
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif
#if !defined(CPPHTTPLIB_BROTLI_SUPPORT) && !defined(_WIN32)
#define CPPHTTPLIB_BROTLI_SUPPORT
#endif
#include <httplib.h>

namespace testsupport {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string, httplib::detail::ci> headers;

    // The header's value, "" when absent.
    std::string header(const std::string& name) const;
};

class HttpServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Plain HTTP.
    HttpServer();
    // HTTPS with the certificate and key in these PEM files.
    HttpServer(const std::string& certFile, const std::string& keyFile);
    // Stops the server; handlers waiting in waitOrStop() return at once.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Register handlers before start().
    void get(const std::string& path, Handler handler);
    // Binds 127.0.0.1 on a free port and serves on a thread. Each connection serves one
    // request unless keepConnectionsAlive() was called (an idle kept connection delays the
    // server's stop by up to a second).
    void start();
    void keepConnectionsAlive() { keepAlive_ = true; }

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" (or https).
    std::string baseUrl() const;

    // HTTPS: TLS handshakes completed so far, and how many of them resumed a session.
    long tlsHandshakes() const;
    long tlsResumedSessions() const;

    std::vector<RecordedRequest> requests() const;
    size_t count(const std::string& path) const;

    // For handlers that stall: sleeps up to `ms`, false as soon as the server stops.
    bool waitOrStop(int ms);
    bool stopping() const { return stopping_.load(); }

private:
    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    bool keepAlive_ = false;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::string> routes_;
    std::vector<std::string> unexpected_;
};

}  // namespace testsupport
