#pragma once
// One telemetry event: a JSON object with "LogClass", "LogName" and typed fields in "~".
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include <rapidjson/document.h>

namespace Launcher {

class Event {
public:
    // createEvent: the root object with "LogClass" and "LogName".
    Event(const char* logClass, const char* logName);

    // "s@name"; null value gives JSON null.
    Event& setString(const char* name, const char* value);
    Event& setString(const char* name, const std::string& value);
    Event& setWideString(const char* name, const wchar_t* value);
    Event& setStrings(std::initializer_list<std::pair<const char*, const char*>> fields);
    // "l@name".
    Event& setInt64(const char* name, std::int64_t value);
    Event& setUInt64(const char* name, std::uint64_t value);
    Event& setCode(int value);

    rapidjson::Document& document() { return doc_; }
    const rapidjson::Document& document() const { return doc_; }

private:
    rapidjson::Value& field(const char* letter, const char* name);

    rapidjson::Document doc_;
};

// Inserts or replaces an entry of the common-fields table (during start only).
void setCommonField(const std::string& key, const std::string& value);

// Stamps, serialises and queues the event; callable from any thread.
void enQueue(rapidjson::Document& event, bool flushNow = false);
inline void enQueue(Event& event, bool flushNow = false) {
    enQueue(event.document(), flushNow);
}

}  // namespace Launcher
