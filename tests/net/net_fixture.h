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
#include "net/request_settings.h"
#include "tests/support/test_driver.h"

namespace nettest {

// One queued telemetry event, read back from the log line that enQueue writes.
struct CapturedEvent {
    std::string logClass;
    std::string logName;
    std::string json;

    // "s@name": the string, "<null>" for JSON null, "<absent>" when missing.
    std::string str(const char* name) const {
        const rapidjson::Value* v = field("s@", name);
        if (!v)
            return "<absent>";
        return v->IsString() ? v->GetString() : "<null>";
    }
    // "l@name", or INT64_MIN when missing.
    std::int64_t num(const char* name) const {
        const rapidjson::Value* v = field("l@", name);
        return v && v->IsInt64() ? v->GetInt64() : INT64_MIN;
    }

private:
    const rapidjson::Value* field(const char* letter, const char* name) const {
        doc_.Parse(json.c_str());
        if (!doc_.IsObject() || !doc_.HasMember("~") || !doc_["~"].IsObject())
            return nullptr;
        std::string key = std::string(letter) + name;
        auto it = doc_["~"].FindMember(key.c_str());
        return it == doc_["~"].MemberEnd() ? nullptr : &it->value;
    }
    mutable rapidjson::Document doc_;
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
    std::vector<CapturedEvent> events() {
        static const std::string prefix = "LogReporter::enQueue\r\n";
        std::vector<CapturedEvent> out;
        for (const std::string& l : lines()) {
            if (l.compare(0, prefix.size(), prefix) != 0)
                continue;
            CapturedEvent e;
            e.json = l.substr(prefix.size());
            rapidjson::Document d;
            d.Parse(e.json.c_str());
            if (d.IsObject() && d.HasMember("LogName") && d["LogName"].IsString()) {
                e.logName = d["LogName"].GetString();
                if (d.HasMember("LogClass") && d["LogClass"].IsString())
                    e.logClass = d["LogClass"].GetString();
            }
            out.push_back(std::move(e));
        }
        return out;
    }
    std::vector<CapturedEvent> events(const std::string& name) {
        std::vector<CapturedEvent> out;
        for (CapturedEvent& e : events())
            if (e.logName == name)
                out.push_back(std::move(e));
        return out;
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
        Launcher::URLConfig::cdnUrls().clearAll();
    }
    void TearDown() override {
        Launcher::URLConfig::cdnUrls().clearAll();
        Launcher::requesttesting::setStallSeconds(0);
        Launcher::requesttesting::setTrustedCaFile("");
    }
    // Replaces the CDN list with these base URLs, in order.
    static void useCdn(const std::vector<std::string>& bases) {
        Launcher::URLConfig::cdnUrls().clearAll();
        for (const std::string& b : bases)
            Launcher::URLConfig::cdnUrls().add(b, false);
    }
    static LogCapture& logs() { return LogCapture::instance(); }

    testsupport::TestDriver driver;
};

// A URL where nothing listens.
inline std::string unreachableUrl() {
    return "http://127.0.0.1:1/unreachable";
}

}  // namespace nettest
