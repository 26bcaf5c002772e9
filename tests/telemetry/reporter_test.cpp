/*
 * Drives TelemetrySender and LogReporter against a local collector that records the posts and
 * plays back prepared replies. Events wait in the shared EventQueue until a flush; the flush asks
 * a poll function for the endpoint, moves the queued texts into the sender's pending payload and
 * posts them as one scrambled body. Pending events leave the sender when a reply is accepted or
 * when the size cap pushes them out, so the tests compare the event names of successive posts.
 * Some tests call flush themselves, while others leave it to the running reporter. The queue and
 * the rum settings outlive a test, which is why the fixture resets them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/rum_settings.h"
#include "config/scrambled.h"
#include "events/event.h"
#include "events/event_queue.h"
#include "telemetry/log_reporter.h"
#include "telemetry/telemetry_sender.h"
#include "tests/support/log_capture.h"
#include "tests/telemetry/collector.h"

namespace Launcher {
namespace {

using telemetrytest::Collector;
using telemetrytest::Reply;

// A default reply counts as delivery, so the sender lets go of its pending events when it gets
// one.
const Reply kAccepted{};

// A poll that hands out one endpoint once, like a URL configuration applied at start.
TelemetrySender::EndpointPoll fixedEndpoint(std::string url, std::string key = "k3y") {
    // Copies both strings, because the sender calls the lambda after the arguments of
    // fixedEndpoint are gone.
    return [url, key](std::string& u, std::string& k, int& generation) {
        // The sender keeps the generation and passes it in by reference. The first poll takes the
        // endpoint and sets 1; later polls find 1 and return false, which means no change, and the
        // sender goes on with the endpoint it has.
        if (generation == 1)
            return false;
        u = url;
        k = key;
        generation = 1;
        return true;
    };
}

void queueEvent(const char* name) {
    Event event("track", name);
    // The name goes into the event a second time, so names of equal length give events of about
    // equal size. The test of the payload cap relies on that.
    event.setString("probe", name);
    enQueue(event);
}

// What the URL configuration does when it applies a "rum" object that changed.
void configureRum(const std::string& url, const std::string& key, bool enable) {
    RumSettings& s = rumSettings();
    {
        std::lock_guard lock(s.mutex);
        s.url = url;
        s.key = key;
        // Raised under the same lock as the URL and key, so a reader that holds the mutex sees the
        // new number only together with the new pair.
        ++s.generation;
    }
    // Stored last, so whoever finds telemetry switched on can already pick up the new endpoint.
    s.isEnable.store(enable);
}

class ReporterTest : public ::testing::Test {
protected:
    // Called for its side effect: it empties the queue of events left by earlier code in the same
    // process.
    void SetUp() override { EventQueue::instance().takeQueued(); }
    void TearDown() override {
        // Stopping comes first. A reporter left running by a failed assertion would go on using
        // the queue and the settings while the next lines reset them.
        LogReporter::instance().stopReporter();
        EventQueue::instance().takeQueued();
        rumSettings().isEnable.store(false);
    }
};

TEST_F(ReporterTest, OnePostCarriesTheQueuedEventsScrambledAndJoinedByCommas) {
    Collector collector;
    TelemetrySender sender(fixedEndpoint(collector.url(), "abc123"));
    queueEvent("one");
    queueEvent("two");
    queueEvent("three");
    // Takes the serialized texts out to learn the exact bytes to expect. Taking empties the queue,
    // so the same texts are appended again in their old order.
    auto texts = EventQueue::instance().takeQueued();
    ASSERT_EQ(texts.size(), 3u);
    for (const std::string& t : texts)
        EventQueue::instance().append(t);

    testsupport::LogCapture log;
    EXPECT_TRUE(sender.flush());
    const auto posts = collector.posts();
    ASSERT_EQ(posts.size(), 1u);
    const telemetrytest::Post& post = posts[0];
    EXPECT_TRUE(post.headerBytesOk);
    EXPECT_EQ(post.text, texts[0] + "," + texts[1] + "," + texts[2]);
    EXPECT_TRUE(post.wellFormed);
    EXPECT_EQ(post.eventNames, (std::vector<std::string>{"one", "two", "three"}));
    // Scrambling XORs each byte of the text with one value, so a trailing comma would appear in
    // the raw body as this byte.
    const char separator = static_cast<char>(',' ^ kScrambleByte);
    EXPECT_NE(post.body.back(), separator) << "no separator after the last event";
    EXPECT_EQ(post.contentType, "application/octet-stream");
    EXPECT_EQ(post.apiKey, "abc123");
    EXPECT_TRUE(log.contains("- success to perform rum : " + collector.url()));
    EXPECT_EQ(sender.pendingEvents(), 0u);

    // Delivered events are gone: nothing new, no request.
    EXPECT_TRUE(sender.flush());
    EXPECT_EQ(collector.posts().size(), 1u);
}

TEST_F(ReporterTest, KeysThatAreEmptyOrHoldLineBreaksSendNoKeyHeader) {
    // The line break in the second key would end the header line and start another one, here a
    // Host header. Such a key is left out, but the events are still posted.
    for (const char* key : {"", "abc\r\nHost: elsewhere"}) {
        Collector collector;
        TelemetrySender sender(fixedEndpoint(collector.url(), key));
        queueEvent("launcher.start");
        EXPECT_TRUE(sender.flush());
        ASSERT_EQ(collector.posts().size(), 1u);
        EXPECT_FALSE(collector.posts()[0].hasApiKey) << "key " << key;
    }
}

TEST_F(ReporterTest, RefusedAnswersKeepTheEventsForTheNextPost) {
    // The first six replies have status 200 and fail on their body: JSON without a statusCode
    // member, JSON that is no object, or no JSON at all. A 500 with a body ends as curl code 23, a
    // write error, because the sender refuses the data as it arrives. With an empty body there is
    // nothing to refuse, and the status code is reported instead.
    struct Case {
        Reply reply;
        std::string logLine;
    } cases[] = {
        {{200, "{}"}, "empty statusCode : {}"},
        {{200, "[1,2]"}, "empty statusCode : [1,2]"},
        {{200, "42"}, "empty statusCode : 42"},
        {{200, "\"statusCode\""}, "empty statusCode : \"statusCode\""},
        {{200, "not json"}, "fail to parse json"},
        {{200, ""}, "fail to parse json"},
        {{500, "oops"}, "- failed to perform rum : curl result code 23"},
        {{500, ""}, "- failed to perform rum : status code  500"},
        {{404, ""}, "- failed to perform rum : status code  404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.body + " / " + std::to_string(c.reply.status));
        Collector collector({c.reply, kAccepted});
        TelemetrySender sender(fixedEndpoint(collector.url()));
        queueEvent("first");
        {
            testsupport::LogCapture log;
            EXPECT_FALSE(sender.flush());
            EXPECT_TRUE(log.contains(c.logLine));
        }
        // The refused event now waits in the sender and no longer in the queue. The next flush
        // puts "second" behind it, and both travel in one post.
        EXPECT_EQ(sender.pendingEvents(), 1u);
        queueEvent("second");
        EXPECT_TRUE(sender.flush());
        auto posts = collector.posts();
        ASSERT_EQ(posts.size(), 2u);
        EXPECT_EQ(posts[1].eventNames, (std::vector<std::string>{"first", "second"}));
    }
}

TEST_F(ReporterTest, AnyStatusCodeMemberMeansDelivered) {
    // Only the presence of the member counts. Its value is null here, and status 201 does as well
    // as 200.
    Collector collector({Reply{201, R"({"statusCode":null,"x":1})"}});
    TelemetrySender sender(fixedEndpoint(collector.url()));
    queueEvent("one");
    EXPECT_TRUE(sender.flush());
    EXPECT_EQ(sender.pendingEvents(), 0u);
}

TEST_F(ReporterTest, TwoFailedPostsThenASuccessDeliverEveryEventOnceInOrder) {
    Collector collector({Reply{503, ""}, Reply{200, "{}"}, kAccepted});
    TelemetrySender sender(fixedEndpoint(collector.url()));
    queueEvent("e1");
    EXPECT_FALSE(sender.flush());
    queueEvent("e2");
    EXPECT_FALSE(sender.flush());
    queueEvent("e3");
    EXPECT_TRUE(sender.flush());
    // The fourth flush finds nothing to send and makes no request, so the collector has three
    // posts after four flushes.
    EXPECT_TRUE(sender.flush());

    auto posts = collector.posts();
    ASSERT_EQ(posts.size(), 3u);
    using Names = std::vector<std::string>;
    EXPECT_EQ(posts[0].eventNames, (Names{"e1"}));
    EXPECT_EQ(posts[1].eventNames, (Names{"e1", "e2"}));
    EXPECT_EQ(posts[2].eventNames, (Names{"e1", "e2", "e3"}));
    for (const auto& p : posts)
        EXPECT_TRUE(p.wellFormed && p.headerBytesOk);
}

TEST_F(ReporterTest, UnreachableCollectorKeepsTheEvents) {
    // The collector is destroyed at the end of the block, which leaves a URL whose port has no
    // listener. Curl reports the failed connection as code 7.
    std::string deadUrl;
    {
        Collector gone;
        deadUrl = gone.url();
    }
    TelemetrySender sender(fixedEndpoint(deadUrl));
    queueEvent("one");
    testsupport::LogCapture log;
    EXPECT_FALSE(sender.flush());
    EXPECT_TRUE(log.contains("- failed to perform rum : curl result code 7"));
    EXPECT_EQ(sender.pendingEvents(), 1u);
}

TEST_F(ReporterTest, WithoutAnEndpointTheQueueIsLeftAlone) {
    Collector collector;
    bool hand = true;
    std::string handedUrl = collector.url();
    int calls = 0;
    // Captures by reference, so the test can change the answer between flushes. Raising g on each
    // hand-over marks every answer as a new configuration, even if the URL is the same as before.
    TelemetrySender sender([&](std::string& u, std::string& k, int& g) {
        ++calls;
        if (!hand)
            return false;
        u = handedUrl;
        k = "key";
        ++g;
        return true;
    });
    handedUrl.clear();  // a configuration without a collector URL
    queueEvent("one");
    EXPECT_FALSE(sender.flush());
    hand = false;  // disabled: nothing changes
    EXPECT_FALSE(sender.flush());
    // The event is still in the queue and not pending in the sender, so the endpoint has to be
    // checked before any events are taken.
    EXPECT_EQ(EventQueue::instance().queuedCount(), 1u);
    // Each flush polls once, also while the sender has no endpoint.
    EXPECT_EQ(calls, 2);

    hand = true;
    handedUrl = collector.url();
    EXPECT_TRUE(sender.flush());
    handedUrl.clear();  // the URL is taken away again: the endpoint goes with it
    queueEvent("two");
    EXPECT_FALSE(sender.flush());
    // Only "two" is left, since "one" was delivered just before. Had the sender kept its old
    // endpoint, this event would have gone out in a second post.
    EXPECT_EQ(EventQueue::instance().queuedCount(), 1u);
    EXPECT_EQ(collector.posts().size(), 1u);
}

TEST_F(ReporterTest, EndpointAndKeyChangesThroughRumSettingsApplyAtTheNextFlush) {
    Collector first, second;
    TelemetrySender sender(rumSettingsPoll());
    configureRum(first.url(), "key-1", true);
    queueEvent("a");
    EXPECT_TRUE(sender.flush());
    // Same URL, other key. configureRum raises the generation again, so the sender takes this as a
    // new endpoint.
    configureRum(first.url(), "key-2", true);
    queueEvent("b");
    EXPECT_TRUE(sender.flush());
    configureRum(second.url(), "key-3", true);
    queueEvent("c");
    EXPECT_TRUE(sender.flush());

    auto posts = first.posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].apiKey, "key-1");
    EXPECT_EQ(posts[1].apiKey, "key-2");
    ASSERT_EQ(second.posts().size(), 1u);
    EXPECT_EQ(second.posts()[0].apiKey, "key-3");
    EXPECT_EQ(second.posts()[0].eventNames, (std::vector<std::string>{"c"}));
}

TEST_F(ReporterTest, PendingPayloadIsCappedByDroppingTheOldestEvents) {
    Collector collector({Reply{500, ""}, Reply{500, ""}, kAccepted});
    // Room for about three probe events.
    queueEvent("e0");
    // Measures one serialized event and removes it from the queue in the same step, so e0 is never
    // posted.
    const size_t eventBytes = EventQueue::instance().takeQueued().front().size();
    // With events of 100 bytes the cap is 2 + 303 + 50 = 355. Three events with their commas fit,
    // while four need more than 400. The extra half event allows for small differences in size.
    const size_t cap = 2 + 3 * (eventBytes + 1) + eventBytes / 2;
    TelemetrySender sender(fixedEndpoint(collector.url()), cap);

    for (const char* name : {"e1", "e2"})
        queueEvent(name);
    EXPECT_FALSE(sender.flush());
    for (const char* name : {"e3", "e4", "e5"})
        queueEvent(name);
    {
        testsupport::LogCapture log;
        // Five events are due, e1 and e2 from the failed flush and three new ones, but there is
        // room for three, so the two oldest go. This post fails as well, and the shortened payload
        // has to last until the third flush.
        EXPECT_FALSE(sender.flush());
        EXPECT_TRUE(log.contains("- dropped 2 rum events : pending payload above " +
                                 std::to_string(cap) + " bytes"));
    }
    EXPECT_LE(sender.payload().size(), cap);
    EXPECT_TRUE(sender.flush());
    auto posts = collector.posts();
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[2].eventNames, (std::vector<std::string>{"e3", "e4", "e5"}));
}

TEST_F(ReporterTest, AnEventLargerThanTheCapIsDropped) {
    Collector collector;
    TelemetrySender sender(fixedEndpoint(collector.url()), 64);
    // The name has 30 characters and is stored twice, which makes 60 bytes. The other members and
    // the punctuation take the event past 64.
    queueEvent("too.large.for.sixty.four.bytes");
    // Returns true although nothing was posted: with the event dropped there is nothing left to
    // send, and that counts as success.
    EXPECT_TRUE(sender.flush());
    EXPECT_TRUE(collector.posts().empty());
    EXPECT_EQ(TelemetrySender::kMaxPayloadBytes, 4u * 1024 * 1024);
}

TEST_F(ReporterTest, AShortRunDeliversThroughFlushNowAndTheFinalFlush) {
    Collector collector;
    configureRum(collector.url(), "key", true);
    LogReporter& reporter = LogReporter::instance();
    ASSERT_TRUE(reporter.startReporter(rumSettingsPoll()));
    EXPECT_TRUE(reporter.startReporter(rumSettingsPoll())) << "a second start is harmless";
    EXPECT_GT(EventQueue::instance().nextFlush(), 0);

    queueEvent("launcher.start");
    Event exit("track", "launcher.exit");
    // The second argument asks for a flush at once. The post takes along launcher.start, which was
    // queued before it.
    enQueue(exit, true);
    // Without this wait "late" could slip into the first post, and the counts below would depend
    // on timing.
    ASSERT_TRUE(collector.waitForPosts(1));
    queueEvent("late");
    // Stopping runs a last flush and returns after it is done, so the post with "late" can be
    // checked right away.
    reporter.stopReporter();
    EXPECT_FALSE(reporter.reporterRunning());

    auto posts = collector.posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].eventNames, (std::vector<std::string>{"launcher.start", "launcher.exit"}));
    EXPECT_EQ(posts[1].eventNames, (std::vector<std::string>{"late"}));
    EXPECT_EQ(EventQueue::instance().queuedCount(), 0u);
}

TEST_F(ReporterTest, DisabledTelemetryMakesNoRequestAndKeepsQueueing) {
    Collector collector;
    // The URL and the key are valid, so the switch alone keeps the reporter from posting.
    configureRum(collector.url(), "key", false);
    LogReporter& reporter = LogReporter::instance();
    ASSERT_TRUE(reporter.startReporter(rumSettingsPoll()));
    queueEvent("launcher.start");
    Event exit("track", "launcher.exit");
    enQueue(exit, true);
    reporter.stopReporter();
    EXPECT_TRUE(collector.posts().empty());
    // Neither the flush asked for by enQueue nor the one at the stop took the events out. The
    // teardown empties the queue.
    EXPECT_EQ(EventQueue::instance().queuedCount(), 2u);
}

// The teardown calls stopReporter after every test, also after those that never started the
// reporter, so this has to be harmless.
TEST_F(ReporterTest, StopWithoutStartDoesNothing) {
    LogReporter::instance().stopReporter();
    EXPECT_FALSE(LogReporter::instance().reporterRunning());
}

}  // namespace
}  // namespace Launcher
