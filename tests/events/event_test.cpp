/*
 * Checks how events turn into wire text and land in the queue. A test fills an Event, passes it to
 * enQueue, takes the texts back from the shared EventQueue and parses them to look at names, order
 * and value types. The queue is shared by the whole process, so the fixture empties it around each
 * test. Common fields are shared too, and nothing here clears them, which is why the tests use
 * probe names for them.
 */
#include "events/event.h"
#include "events/event_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include "tests/support/log_capture.h"

namespace Launcher {
namespace {

// Every test starts from an empty queue; other tests of the binary queue events too.
class EventTest : public ::testing::Test {
protected:
    // The result is dropped on purpose: taking the texts is what empties the queue, and queueOne
    // expects to find exactly one text afterwards.
    void SetUp() override { EventQueue::instance().takeQueued(); }
    // Runs even when an ASSERT ended the test early, so its texts do not reach the next user of
    // the queue.
    void TearDown() override { EventQueue::instance().takeQueued(); }

    // Queues `event` and returns its wire text.
    static std::string queueOne(Event& event, bool flushNow = false) {
        enQueue(event, flushNow);
        auto texts = EventQueue::instance().takeQueued();
        EXPECT_EQ(texts.size(), 1u);
        // A wrong count does not end the function, so back() must be kept off an empty vector. The
        // empty string then shows up as a parse error in parse().
        return texts.empty() ? std::string() : texts.back();
    }

    static rapidjson::Document parse(const std::string& text) {
        rapidjson::Document doc;
        // Reads up to the first NUL, so a NUL inside a value must arrive escaped in the wire text
        // or the parse fails.
        doc.Parse(text.c_str());
        EXPECT_FALSE(doc.HasParseError()) << text;
        return doc;
    }
};

// rapidjson keeps members in the order they were parsed and keeps repeated names, so the result
// shows both position and duplicates.
std::vector<std::string> memberNames(const rapidjson::Value& object) {
    std::vector<std::string> names;
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it)
        names.emplace_back(it->name.GetString());
    return names;
}

TEST_F(EventTest, WireFormIsCompactJsonWithStampsAfterTheEmittersMembers) {
    Event event("error", "Request.Failed");
    event.setString("url", "https://cdn.example/a b").setInt64("statusCode", 404);
    std::string text = queueOne(event);

    // The default Writer adds no whitespace. Writing the parsed text again must give the same
    // bytes, so extra spaces or a different escape style fail here.
    rapidjson::Document doc = parse(text);
    rapidjson::StringBuffer again;
    rapidjson::Writer<rapidjson::StringBuffer> writer(again);
    doc.Accept(writer);
    EXPECT_EQ(text, again.GetString()) << "not compact";

    std::vector<std::string> names = memberNames(doc);
    // Must end the test: the range below takes the first six names and would run past the end of a
    // shorter list. Members after the sixth are left open.
    ASSERT_GE(names.size(), 6u);
    EXPECT_EQ(
        std::vector<std::string>(names.begin(), names.begin() + 6),
        (std::vector<std::string>{"LogClass", "LogName", "~", "LogVersion", "LogTime", "LogSeq"}));
    EXPECT_STREQ(doc["LogClass"].GetString(), "error");
    EXPECT_STREQ(doc["LogName"].GetString(), "Request.Failed");
    EXPECT_EQ(doc["LogVersion"].GetInt(), 3);
    EXPECT_TRUE(doc["LogSeq"].IsInt64());
    // regex_match needs the whole string to fit, so a zone suffix such as "Z" or a fraction of
    // other than three digits fails.
    EXPECT_TRUE(std::regex_match(doc["LogTime"].GetString(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3})")))
        << doc["LogTime"].GetString();
    EXPECT_STREQ(doc["~"]["s@url"].GetString(), "https://cdn.example/a b");
    EXPECT_EQ(doc["~"]["l@statusCode"].GetInt64(), 404);
}

TEST_F(EventTest, LogCopyIsThePrettyEventBeforeStamping) {
    testsupport::LogCapture log;
    Event event("track", "launcher.start");
    event.setString("RunFilePath", "C:\\x\\launcher.exe");
    enQueue(event);
    // The heading ends in CR LF, but the JSON lines end in LF and indent by four spaces. No
    // LogVersion, LogTime or LogSeq appears, so the copy must be made before stamping. Each
    // backslash of the path is doubled once by JSON and once more by this literal.
    const std::string expected =
        "LogReporter::enQueue\r\n"
        "{\n"
        "    \"LogClass\": \"track\",\n"
        "    \"LogName\": \"launcher.start\",\n"
        "    \"~\": {\n"
        "        \"s@RunFilePath\": \"C:\\\\x\\\\launcher.exe\"\n"
        "    }\n"
        "}";
    EXPECT_TRUE(log.contains(expected)) << (log.lines().empty() ? "" : log.lines().back());
}

TEST_F(EventTest, TypedKeysCarryTheirLetterAndValueType) {
    Event event("error", "MISMATCH_FILE_SIZE");
    // 2^63 + 5 = 9223372036854775813, above INT64_MAX, so it survives only if written as unsigned.
    // The text check at the end spells out the same number.
    const std::uint64_t aboveSignedRange = (std::uint64_t{1} << 63) + 5;
    event.setString("url", static_cast<const char*>(nullptr))
        .setWideString("fn", L"d\u00e9j\u00e0.zip")
        .setWideString("none", nullptr)
        .setInt64("statusCode", -1)
        .setInt64("latency", INT64_MIN)
        .setUInt64("total", aboveSignedRange)
        .setCode(-2)
        .setStrings({{"a", "1"}, {"b", nullptr}});
    std::string text = queueOne(event);
    rapidjson::Document doc = parse(text);
    const rapidjson::Value& f = doc["~"];

    // A null pointer still produces its key, with a JSON null as the value; the field is not left
    // out.
    EXPECT_TRUE(f["s@url"].IsNull());
    EXPECT_TRUE(f["s@none"].IsNull());
    // Wide text becomes UTF-8: U+00E9 turns into C3 A9 and U+00E0 into C3 A0.
    EXPECT_STREQ(f["s@fn"].GetString(), "d\xc3\xa9j\xc3\xa0.zip");
    EXPECT_EQ(f["l@statusCode"].GetInt64(), -1);
    EXPECT_EQ(f["l@latency"].GetInt64(), INT64_MIN);
    EXPECT_TRUE(f["l@total"].IsUint64());
    EXPECT_FALSE(f["l@total"].IsInt64());
    EXPECT_EQ(f["l@total"].GetUint64(), aboveSignedRange);
    EXPECT_EQ(f["l@code"].GetInt64(), -2);
    EXPECT_STREQ(f["s@a"].GetString(), "1");
    EXPECT_TRUE(f["s@b"].IsNull());
    EXPECT_NE(text.find("\"s@url\":null"), std::string::npos) << text;
    EXPECT_NE(text.find("\"l@statusCode\":-1"), std::string::npos) << text;
    EXPECT_NE(text.find("\"l@total\":9223372036854775813"), std::string::npos) << text;
}

TEST_F(EventTest, SettingAFieldAgainReplacesItsValueInPlace) {
    Event event("error", "FileError");
    // "where" goes from "first" to null to "second" across these two lines, changing type on the
    // way, yet must keep its first place ahead of "code".
    event.setString("where", "first").setInt64("code", 1).setString("where", nullptr);
    event.setString("desc", std::string("a\0b", 3)).setString("where", std::string("second"));
    rapidjson::Document doc = parse(queueOne(event));
    EXPECT_EQ(memberNames(doc["~"]), (std::vector<std::string>{"s@where", "l@code", "s@desc"}));
    EXPECT_STREQ(doc["~"]["s@where"].GetString(), "second");
    // Compared with an explicit length, since a C string comparison would stop after "a" and miss
    // the NUL and the "b".
    EXPECT_EQ(std::string(doc["~"]["s@desc"].GetString(), doc["~"]["s@desc"].GetStringLength()),
              std::string("a\0b", 3));
}

TEST_F(EventTest, AnEventWithoutTypedFieldsHasNoFieldObject) {
    Event event("track", "launcher.exit");
    EXPECT_FALSE(parse(queueOne(event)).HasMember("~"));
}

TEST_F(EventTest, CommonFieldsAreCopiedAndOverwriteMembersOfTheSameName) {
    setCommonField("TestCommonProbe", "first");
    // The later value of a common field wins, and its quotes must come back intact after escaping
    // and parsing.
    setCommonField("TestCommonProbe", "\"quoted\"");
    setCommonField("TestOverwriteProbe", "common");
    Event event("track", "launcher.start");
    auto& alloc = event.document().GetAllocator();
    // AddMember stores references to these two literals, which is fine because literals live as
    // long as the program.
    event.document().AddMember("TestOverwriteProbe", "emitter", alloc);
    std::string text = queueOne(event);
    rapidjson::Document doc = parse(text);
    EXPECT_STREQ(doc["TestCommonProbe"].GetString(), "\"quoted\"");
    EXPECT_STREQ(doc["TestOverwriteProbe"].GetString(), "common");
    auto names = memberNames(doc);
    // rapidjson's AddMember does not look for an existing name, so a plain append would leave two
    // members. The lookup above alone might not show that.
    EXPECT_EQ(std::count(names.begin(), names.end(), "TestOverwriteProbe"), 1);
}

TEST_F(EventTest, RequeuingADocumentRestampsInsteadOfDuplicating) {
    Event event("track", "launcher.exit");
    enQueue(event);
    enQueue(event);
    auto texts = EventQueue::instance().takeQueued();
    ASSERT_EQ(texts.size(), 2u);
    rapidjson::Document first = parse(texts[0]), second = parse(texts[1]);
    // Holds only while nothing else queues an event between the two calls, as each queued event
    // takes the next number.
    EXPECT_EQ(second["LogSeq"].GetInt64(), first["LogSeq"].GetInt64() + 1);
    auto names = memberNames(second);
    EXPECT_EQ(std::count(names.begin(), names.end(), "LogSeq"), 1);
}

TEST_F(EventTest, FlushNowMakesThePostDueAtOnce) {
    EventQueue& queue = EventQueue::instance();
    // A far-off value that differs from 0, so "left alone" and "made due" can be told apart: the
    // ordinary event must keep it, the flushing one must set 0.
    queue.setNextFlush(4000000000);
    Event ordinary("track", "launcher.start");
    enQueue(ordinary);
    EXPECT_EQ(queue.nextFlush(), 4000000000);
    Event exit("track", "launcher.exit");
    enQueue(exit, true);
    EXPECT_EQ(queue.nextFlush(), 0);
}

TEST_F(EventTest, SequenceNumbersAreUniqueAndGaplessAcrossThreads) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads are already
        // running.
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                Event event("track", "probe");
                event.setInt64("thread", t).setInt64("i", i);
                enQueue(event);
            }
        });
    }
    // All threads must be done before the queue is read, or the count of 8 * 200 = 1600 could come
    // up short.
    for (auto& th : threads)
        th.join();

    auto texts = EventQueue::instance().takeQueued();
    ASSERT_EQ(texts.size(), static_cast<size_t>(kThreads * kPerThread));
    std::set<std::int64_t> seen;
    std::vector<std::int64_t> lastOfThread(kThreads, 0);
    for (const std::string& text : texts) {
        rapidjson::Document doc = parse(text);
        std::int64_t seq = doc["LogSeq"].GetInt64();
        EXPECT_TRUE(seen.insert(seq).second) << "duplicate " << seq;
        int t = static_cast<int>(doc["~"]["l@thread"].GetInt64());
        // Starts from 0, so the numbers must be positive, and one thread's events must come out of
        // the queue in the order it put them in.
        EXPECT_GT(seq, lastOfThread[t]) << "thread " << t << " went backwards";
        lastOfThread[t] = seq;
    }
    // With 1600 distinct numbers, a span of 1600 leaves no room for a gap: 41 to 1640 passes, 41
    // to 1641 does not. The start is not fixed, as earlier tests use up numbers too.
    EXPECT_EQ(*seen.rbegin() - *seen.begin() + 1, kThreads * kPerThread);
}

}  // namespace
}  // namespace Launcher
