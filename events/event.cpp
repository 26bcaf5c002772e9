/*
 * Builds telemetry events as JSON and hands finished ones to the event queue. An Event starts with
 * its class and name, and its setters fill typed fields under "~". enQueue then logs it, stamps it
 * with version, time, sequence number and the common fields, and appends its compact text. The
 * common fields sit in one process-wide table behind a mutex and are copied in at queuing time, so
 * a later change reaches only events queued afterwards.
 */
#include "events/event.h"

#include <cstdio>
#include <map>
#include <mutex>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/log.h"
#include "core/strings.h"
#include "events/event_queue.h"

namespace Launcher {
namespace {

constexpr int kLogVersion = 3;

struct CommonFields {
    // Written during start only; guarded so that a late writer cannot tear a reader.
    std::mutex mutex;
    std::map<std::string, std::string> fields;
};

CommonFields& commonFields() {
    static CommonFields table;
    return table;
}

const char* orEmpty(const char* text) {
    return text ? text : "";
}

// Replaces the member `name` of the root object, or adds it.
void setMember(rapidjson::Document& doc, const char* name, rapidjson::Value value) {
    auto& alloc = doc.GetAllocator();
    auto it = doc.FindMember(name);
    if (it != doc.MemberEnd()) {
        // AddMember does not look for duplicates, so an existing member is overwritten in place;
        // this keeps keys unique when a document is queued twice.
        it->value = value;
        return;
    }
    // The name is copied into the document, because a common field's key belongs to the table and
    // the document must not point into it.
    doc.AddMember(rapidjson::Value(name, alloc), value, alloc);
}

}  // namespace

Event::Event(const char* logClass, const char* logName) {
    doc_.SetObject();
    auto& alloc = doc_.GetAllocator();
    doc_.AddMember("LogClass", rapidjson::Value(orEmpty(logClass), alloc), alloc);
    doc_.AddMember("LogName", rapidjson::Value(orEmpty(logName), alloc), alloc);
}

// Finds or creates the slot for a typed field, so setting the same letter and name twice
// overwrites the first value. The key joins both: "s" and "path" give "s@path", and a null name
// gives "s@". Use the reference at once, since adding another field may move the members.
rapidjson::Value& Event::field(const char* letter, const char* name) {
    auto& alloc = doc_.GetAllocator();
    auto fields = doc_.FindMember("~");
    if (fields == doc_.MemberEnd()) {
        doc_.AddMember("~", rapidjson::Value(rapidjson::kObjectType), alloc);
        fields = doc_.FindMember("~");
    }
    std::string key = std::string(letter) + "@" + orEmpty(name);
    rapidjson::Value& object = fields->value;
    auto member = object.FindMember(key.c_str());
    if (member != object.MemberEnd())
        return member->value;
    object.AddMember(
        rapidjson::Value(key.c_str(), static_cast<rapidjson::SizeType>(key.size()), alloc),
        rapidjson::Value(rapidjson::kNullType), alloc);
    return object[key.c_str()];
}

Event& Event::setString(const char* name, const char* value) {
    rapidjson::Value& v = field("s", name);
    if (value)
        v.SetString(value, doc_.GetAllocator());
    else
        v.SetNull();
    return *this;
}

Event& Event::setString(const char* name, const std::string& value) {
    // Passing the length keeps any embedded null characters, and the allocator makes the document
    // own a copy.
    field("s", name).SetString(value.data(), static_cast<rapidjson::SizeType>(value.size()),
                               doc_.GetAllocator());
    return *this;
}

Event& Event::setWideString(const char* name, const wchar_t* value) {
    if (!value)
        return setString(name, static_cast<const char*>(nullptr));
    return setString(name, toUtf8(value));
}

Event& Event::setStrings(std::initializer_list<std::pair<const char*, const char*>> fields) {
    for (const auto& [name, value] : fields)
        setString(name, value);
    return *this;
}

Event& Event::setInt64(const char* name, std::int64_t value) {
    field("l", name).SetInt64(value);
    return *this;
}

Event& Event::setUInt64(const char* name, std::uint64_t value) {
    // Shares the letter "l" with setInt64, so either setter replaces a value the other stored
    // under the same name.
    field("l", name).SetUint64(value);
    return *this;
}

Event& Event::setCode(int value) {
    return setInt64("code", value);
}

void setCommonField(const std::string& key, const std::string& value) {
    CommonFields& table = commonFields();
    std::lock_guard lock(table.mutex);
    table.fields[key] = value;
}

void enQueue(rapidjson::Document& event, bool flushNow) {
    if (!event.IsObject())
        return;
    {
        // The readable copy is logged before stamping, so a newly built event appears in the log
        // without its sequence number or the common fields.
        rapidjson::StringBuffer pretty;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(pretty);
        writer.SetIndent(' ', 4);
        event.Accept(writer);
        logMessage("LogReporter::enQueue\r\n%s", pretty.GetString());
    }

    EventQueue& queue = EventQueue::instance();
    auto& alloc = event.GetAllocator();
    setMember(event, "LogVersion", rapidjson::Value(kLogVersion));
    std::string time = _Util::utcTimestampText();
    setMember(event, "LogTime",
              rapidjson::Value(time.data(), static_cast<rapidjson::SizeType>(time.size()), alloc));
    // The number is drawn here but the text is appended later, so events from two threads can
    // enter the queue out of "LogSeq" order.
    setMember(event, "LogSeq", rapidjson::Value(static_cast<std::int64_t>(queue.nextSequence())));
    {
        CommonFields& table = commonFields();
        std::lock_guard lock(table.mutex);
        // Common fields come last and replace any root member with the same name, even a stamp
        // such as "LogTime".
        for (const auto& [key, value] : table.fields)
            setMember(event, key.c_str(),
                      rapidjson::Value(value.data(), static_cast<rapidjson::SizeType>(value.size()),
                                       alloc));
    }

    rapidjson::StringBuffer compact;
    rapidjson::Writer<rapidjson::StringBuffer> writer(compact);
    event.Accept(writer);
    queue.append(std::string(compact.GetString(), compact.GetSize()));
    // Requested only after the append, so that a flush it triggers finds this event in the queue.
    if (flushNow)
        queue.requestFlush();
}

}  // namespace Launcher
