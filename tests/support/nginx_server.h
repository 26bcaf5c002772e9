#pragma once
// nginx on a free loopback port serving a release tree, set up by scripts/nginx.sh exactly as
// the demonstration does, owned by the test: the server ends with this object. Its access log
// tells what the clients asked for, on which connection, and what they got.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace testsupport {

// One line of the access log.
struct AccessEntry {
    long connection = 0;          // nginx's connection serial number
    long numberOnConnection = 0;  // 1 for the first request of a connection
    std::string method;
    std::string uri;  // path without the query
    int status = 0;
    std::uint64_t bytes = 0;      // body bytes sent
    std::string ifModifiedSince;  // "" when the request had none
    std::string range;
    double endTime = 0;  // seconds since 1970 when the response was sent
    double seconds = 0;  // how long the request took

    bool conditional() const { return !ifModifiedSince.empty(); }
};

// Whether packages, patches and file indexes are served in ranges, as by a CDN that supports
// them, or whole (a 200 with the whole file) whatever the request's Range header asks.
enum class NginxRanges { served, ignored };

class NginxServer {
public:
    // Serves `root` (a release tree: root/cdn at /cdn/, root/portal at /portal/, a collector
    // stub at /rum/log) with its configuration, logs and temporary files in `state`. A
    // `cdnRate` such as "20m" limits every CDN transfer to that many bytes per second.
    NginxServer(std::filesystem::path root, std::filesystem::path state,
                std::string cdnRate = std::string(), NginxRanges ranges = NginxRanges::served);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Starts on a free loopback port and waits until it answers (at most 10 seconds). False
    // with the reason (nginx's own messages included) otherwise.
    bool start(std::string& error);
    // Ends the server at once. Nothing happens when it does not run.
    void stop();

    int port() const { return port_; }
    std::string baseUrl() const;
    // Every request served so far, in the order they ended.
    std::vector<AccessEntry> accessLog() const;
    std::string errorLog() const;

private:
    std::filesystem::path root_;
    std::filesystem::path state_;
    std::string cdnRate_;
    NginxRanges ranges_;
    int port_ = 0;
    std::unique_ptr<platform::ChildProcess> process_;
};

// A loopback port on which nothing listens now: connecting to it is refused.
int refusedLoopbackPort();

// Parses one line of the access log format of scripts/nginx.sh; false when it does not fit.
bool parseAccessLine(const std::string& line, AccessEntry& out);

}  // namespace testsupport
