#pragma once
// A telemetry collector on a loopback port: answers posts to "/prod/log" from a script of
// replies, unscrambles each body and records what it received. Any other request fails the
// test.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "config/scrambled.h"
#include "tests/support/http_server.h"

namespace telemetrytest {

struct Reply {
    int status = 200;
    std::string body = R"({"statusCode":200})";
};

struct Post {
    std::string body;  // as received
    std::string text;  // unscrambled, bytes 2 onward
    bool headerBytesOk = false;
    std::vector<std::string> eventNames;  // "LogName" of each event, in order
    bool wellFormed = false;  // text is objects separated by single commas, nothing else
    std::string contentType;
    bool hasApiKey = false;
    std::string apiKey;
};

class Collector {
public:
    static constexpr const char* kPath = "/prod/log";

    // Replies are used in order; the last one repeats.
    explicit Collector(std::vector<Reply> replies = {Reply{}}) : replies_(std::move(replies)) {
        server_.Post(kPath, [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            Reply r = nextReply();
            res.status = r.status;
            if (!r.body.empty())
                res.set_content(r.body, "application/json");
        });
        server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            if (req.method != "POST" || req.path != kPath) {
                std::lock_guard lock(mutex_);
                unexpected_.push_back(req.method + " " + req.path);
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // One request per connection: a kept-alive connection would hold up the stop.
        server_.set_keep_alive_max_count(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
        EXPECT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 500 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~Collector() {
        server_.stop();
        thread_.join();
        for (const std::string& r : unexpected_)
            ADD_FAILURE() << "unexpected request " << r;
    }
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + kPath; }

    std::vector<Post> posts() const {
        std::lock_guard lock(mutex_);
        return posts_;
    }

    // Waits until `count` posts arrived; false after the time-out.
    bool waitForPosts(size_t count, int timeoutMs = 10000) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return posts_.size() >= count; });
    }

private:
    void record(const httplib::Request& req) {
        Post p;
        p.body = req.body;
        p.headerBytesOk = p.body.size() >= 2 &&
                          static_cast<unsigned char>(p.body[0]) == Launcher::kScrambleByte &&
                          static_cast<unsigned char>(p.body[1]) == Launcher::kScrambleFormatVersion;
        if (p.headerBytesOk)
            p.text = Launcher::unscrambleText(p.body);
        // Joined objects read as one array exactly when they are separated by single commas
        // with none before the first or after the last.
        rapidjson::Document array;
        array.Parse(("[" + p.text + "]").c_str());
        p.wellFormed = !array.HasParseError() && array.IsArray();
        if (p.wellFormed) {
            for (const auto& e : array.GetArray()) {
                if (!e.IsObject() || !e.HasMember("LogName")) {
                    p.wellFormed = false;
                    break;
                }
                p.eventNames.emplace_back(e["LogName"].GetString());
            }
        }
        p.contentType = req.get_header_value("Content-Type");
        p.hasApiKey = req.has_header("x-api-key");
        p.apiKey = req.get_header_value("x-api-key");
        std::lock_guard lock(mutex_);
        posts_.push_back(std::move(p));
        arrived_.notify_all();
    }

    Reply nextReply() {
        std::lock_guard lock(mutex_);
        size_t i = std::min(served_++, replies_.size() - 1);
        return replies_[i];
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Reply> replies_;
    size_t served_ = 0;
    std::vector<Post> posts_;
    std::vector<std::string> unexpected_;
};

}  // namespace telemetrytest
