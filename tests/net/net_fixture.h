#pragma once
// What the request and download tests share: a driver (the pool requests register with), the
// CDN list pointed at test servers, and a capture of log lines and queued telemetry events.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "config/fallbacks.h"
#include "core/log.h"
#include "events/event_queue.h"
#include "net/request_settings.h"
#include "net/seam/request_settings_seam.h"
#include "telemetry/log_reporter.h"
#include "tests/support/test_driver.h"

namespace nettest {

// One telemetry event as it waits in the reporter's queue.
struct CapturedEvent {
    std::string logClass;
    std::string logName;
    std::string json;

    // "s@name": the string, "<null>" for JSON null, "<absent>" when missing.
    std::string str(const char* name) const {
        rapidjson::Document d;
        const rapidjson::Value* v = field(d, "s@", name);
        if (!v)
            return "<absent>";
        return v->IsString() ? v->GetString() : "<null>";
    }
    // "l@name", or INT64_MIN when missing.
    std::int64_t num(const char* name) const {
        rapidjson::Document d;
        const rapidjson::Value* v = field(d, "l@", name);
        return v && v->IsInt64() ? v->GetInt64() : INT64_MIN;
    }

private:
    const rapidjson::Value* field(rapidjson::Document& d, const char* letter,
                                  const char* name) const {
        d.Parse(json.c_str());
        if (!d.IsObject() || !d.HasMember("~") || !d["~"].IsObject())
            return nullptr;
        std::string key = std::string(letter) + name;
        auto it = d["~"].FindMember(key.c_str());
        return it == d["~"].MemberEnd() ? nullptr : &it->value;
    }
};

class LogCapture {
public:
    static LogCapture& instance() {
        static LogCapture* capture = [] {
            auto* c = new LogCapture;
            _Util::addLogSink([c](_Util::LogLevel, const char* text) { c->add(text); });
            return c;
        }();
        return *capture;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& line) {
        for (const std::string& l : lines())
            if (l == line)
                return true;
        return false;
    }

private:
    void add(const char* text) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(text ? text : "");
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Every request of a test registers with `driver`, as downloads register with the real one.
class NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogCapture::instance().clear();
        Launcher::EventQueue::instance().takeQueued();
        Launcher::URLConfig::cdnUrls().clearAll();
    }
    void TearDown() override {
        Launcher::URLConfig::cdnUrls().clearAll();
        Launcher::seam::setStallSeconds(0);
        Launcher::seam::setTrustedCaFile("");
    }
    // Replaces the CDN list with these base URLs, in order.
    static void useCdn(const std::vector<std::string>& bases) {
        Launcher::URLConfig::cdnUrls().clearAll();
        for (const std::string& b : bases)
            Launcher::URLConfig::cdnUrls().add(b, false);
    }
    static LogCapture& logs() { return LogCapture::instance(); }

    // Every event queued since the test began (or since clearEvents), oldest first.
    std::vector<CapturedEvent> events() {
        for (std::string& text : Launcher::EventQueue::instance().takeQueued()) {
            CapturedEvent e;
            e.json = std::move(text);
            rapidjson::Document d;
            d.Parse(e.json.c_str());
            if (d.IsObject() && d.HasMember("LogName") && d["LogName"].IsString())
                e.logName = d["LogName"].GetString();
            if (d.IsObject() && d.HasMember("LogClass") && d["LogClass"].IsString())
                e.logClass = d["LogClass"].GetString();
            events_.push_back(std::move(e));
        }
        return events_;
    }
    std::vector<CapturedEvent> events(const std::string& name) {
        std::vector<CapturedEvent> out;
        for (CapturedEvent& e : events())
            if (e.logName == name)
                out.push_back(e);
        return out;
    }
    void clearEvents() {
        events();
        events_.clear();
    }

    testsupport::TestDriver driver;

private:
    std::vector<CapturedEvent> events_;
};

// A URL where nothing listens.
inline std::string unreachableUrl() {
    return "http://127.0.0.1:1/unreachable";
}

}  // namespace nettest
