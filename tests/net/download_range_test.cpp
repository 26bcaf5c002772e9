/*
 * Runs downloadRangeToFile against local HTTP servers and checks what a caller depends on: the
 * bytes left in the part file, the Range headers the servers received and the attempts reported
 * through the hooks. A test points the CDN list at its servers in the order they are to be asked,
 * then calls the fixture's download(). Offsets in the requests count from the start of the
 * package, those in the attempts from the start of the part file: 400 held bytes mean a request
 * from 1600 and an attempt at 400.
 */
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/download.h"
#include "tests/net/download_files.h"
#include "tests/net/net_fixture.h"
#include "tests/support/temp_dir.h"

namespace Launcher {
namespace {

using nettest::patternBytes;
using testsupport::HttpServer;
using testsupport::readFile;
using testsupport::writeFile;

// Bytes [kStart, kStart + kLength) of a 5000-byte file: an entry in the middle of a package.
constexpr std::uint64_t kStart = 1200;
constexpr std::uint64_t kLength = 1500;

class DownloadRangeTest : public nettest::NetTest {
protected:
    // One attempt as the observer saw it: where it started and the bytes it reported.
    struct Attempt {
        std::int64_t offset;
        std::size_t bytes;
    };

    // Opens the part file for appending, so bytes a test wrote beforehand stay in front, and
    // closes it before returning so that readFile sees everything the stream had buffered.
    RESULT_CODE download(std::uint64_t start = kStart, std::uint64_t length = kLength) {
        DownloadHooks observe;
        observe.onStart = [this](std::int64_t offset) { attempts.push_back({offset, 0}); };
        // Adds to the newest attempt, which relies on onStart having run first: back() on an empty
        // vector is undefined.
        observe.onBytes = [this](const char*, std::size_t size) { attempts.back().bytes += size; };
        _Util::FilePtr file = nettest::openForAppend(part);
        RESULT_CODE r = downloadRangeToFile("/pkg.zip", start, length, file, &driver, observe);
        file.close();
        return r;
    }
    static std::vector<std::string> ranges(const HttpServer& server) {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            out.push_back(r.header("Range"));
        return out;
    }
    // Serves `body` with byte ranges, as a CDN does.
    void serveRanges(HttpServer& server) {
        // httplib cuts the range out of the full body and answers 206 by itself, so the handler
        // only hands over all 5000 bytes.
        server.get("/pkg.zip",
                   [this](auto&, auto& res) { res.set_content(body, "application/zip"); });
    }

    testsupport::TempDir dir;
    std::filesystem::path part = dir.path() / "entry.part";
    const std::string body = patternBytes(5000);
    // Built from body, and members are initialised in declaration order, so it has to stay below
    // it; the same goes for part and dir.
    const std::string slice = body.substr(kStart, kLength);
    std::vector<Attempt> attempts;
};

// Each attempt asks for what the file lacks of the range, and nothing when it lacks nothing.
TEST_F(DownloadRangeTest, AsksForTheBytesTheFileLacks) {
    const struct Case {
        const char* what;
        std::string held;
        std::uint64_t length;
        // Expected Range headers; an empty list means no request at all. With 400 bytes held the
        // first missing byte is 1200 + 400 = 1600, and the last, inclusive, is 1200 + 1500 - 1 =
        // 2699.
        std::vector<std::string> ranges;
    } cases[] = {
        {"an empty file", "", kLength, {"bytes=1200-2699"}},
        {"a held prefix", slice.substr(0, 400), kLength, {"bytes=1600-2699"}},
        {"the whole range held", slice, kLength, {}},
        {"an empty range", "", 0, {}},
        {"a file longer than the range", body, kLength, {"bytes=1200-2699"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        attempts.clear();
        driver.progress.clear();
        HttpServer server;
        serveRanges(server);
        server.start();
        useCdn({server.baseUrl()});
        writeFile(part, c.held);

        EXPECT_EQ(download(kStart, c.length), SUCCESS);
        EXPECT_EQ(readFile(part), slice.substr(0, c.length));
        EXPECT_EQ(ranges(server), c.ranges);
        if (!c.ranges.empty()) {
            ASSERT_EQ(attempts.size(), 1u);
            // A file longer than the range counts as holding nothing: 5000 held bytes give offset
            // 0 and 1500 reported, while 400 held bytes give offset 400 and 1100 reported.
            const std::size_t held = c.held.size() < c.length ? c.held.size() : 0;
            EXPECT_EQ(attempts[0].offset, static_cast<std::int64_t>(held));
            EXPECT_EQ(attempts[0].bytes, c.length - held);
            EXPECT_FLOAT_EQ(driver.progress.back(), 1.0f);
        }
    }
    EXPECT_TRUE(events().empty());
}

// A base that does not serve the range writes nothing; the next base is asked, and when no
// base serves it the caller is told to take the whole file.
TEST_F(DownloadRangeTest, ARangeNotServedIsLeftForTheNextBase) {
    // Spelled out as std::function so that both handlers share one type and a case can point at
    // either.
    const std::function<void(const httplib::Request&, httplib::Response&)> wholeFile =
        [this](auto& req, auto& res) { nettest::ignoreRanges(req, res, body); };
    const std::function<void(const httplib::Request&, httplib::Response&)> unsatisfiable =
        [](auto&, auto& res) { res.status = 416; };
    const struct Case {
        const char* what;
        const std::function<void(const httplib::Request&, httplib::Response&)>* first;
        bool secondServes;
        RESULT_CODE result;
    } cases[] = {
        {"the whole file, then a base that serves ranges", &wholeFile, true, SUCCESS},
        {"the whole file from every base", &wholeFile, false, FAIL_TO_RESUME_DOWNLOAD},
        {"416, then a base that serves ranges", &unsatisfiable, true, SUCCESS},
        {"416 and the whole file", &unsatisfiable, false, FAIL_TO_RESUME_DOWNLOAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        attempts.clear();
        HttpServer first, second;
        first.get("/pkg.zip", *c.first);
        if (c.secondServes)
            serveRanges(second);
        else
            second.get("/pkg.zip", wholeFile);
        first.start();
        second.start();
        useCdn({first.baseUrl(), second.baseUrl()});
        writeFile(part, slice.substr(0, 400));

        EXPECT_EQ(download(), c.result);
        // Neither a 200 nor a 416 costs the file its 400 held bytes, so the second base is asked
        // for the same rest, from 1600.
        EXPECT_EQ(readFile(part), c.result == SUCCESS ? slice : slice.substr(0, 400));
        EXPECT_EQ(ranges(first), std::vector<std::string>{"bytes=1600-2699"});
        EXPECT_EQ(ranges(second), std::vector<std::string>{"bytes=1600-2699"});
        ASSERT_EQ(attempts.size(), 2u);
        EXPECT_EQ(attempts[0].bytes, 0u);
    }
}

// A 206 that is not the range asked for is refused: the file, prefix and all, is emptied and
// the next base sends the whole range. The first base's bytes never take the file past the
// range.
TEST_F(DownloadRangeTest, AWrongRangeAnswerIsRefusedAndTheNextBaseStartsAgain) {
    // Builds a handler whose header and body can disagree. The ranges are cleared so that httplib
    // sends the content as given instead of slicing it; a null contentRange leaves the header out.
    const auto answer = [](const char* contentRange, std::string content) {
        return [contentRange, content](const httplib::Request& req, httplib::Response& res) {
            const_cast<httplib::Request&>(req).ranges.clear();
            res.status = 206;
            if (contentRange)
                res.set_header("Content-Range", contentRange);
            res.set_content(content, "application/zip");
        };
    };
    // The right header, then `chunks` pieces of `size` bytes without a Content-Length.
    const auto chunked = [this](int chunks, std::size_t size) {
        return [this, chunks, size](const httplib::Request& req, httplib::Response& res) {
            const_cast<httplib::Request&>(req).ranges.clear();
            res.status = 206;
            res.set_header("Content-Range", "bytes 1600-2699/5000");
            res.set_chunked_content_provider(
                "application/zip",
                [this, chunks, size, sent = 0](size_t, httplib::DataSink& sink) mutable {
                    // sent counts the pieces already written, and the call after the last one ends
                    // the body: chunked(1, 500) writes once and finishes on the second call.
                    if (sent++ == chunks) {
                        sink.done();
                        return true;
                    }
                    // Every piece repeats the bytes from 1600 on. Ten pieces of 700 make 7000
                    // where 1100 are missing, so the limit is passed within the second piece.
                    return sink.write(body.data() + kStart + 400, size);
                });
        };
    };
    const std::string rest = slice.substr(400);
    const struct Case {
        const char* what;
        std::function<void(const httplib::Request&, httplib::Response&)> first;
        // Refused when its first bytes arrive (false: cut once it runs past the range).
        bool refusedBeforeWriting;
        // A wrong or absent Content-Range is refused without an event; one is queued when the
        // header is right but the body's length is not, as with 1102 or 500 bytes in place of
        // 1100.
        bool eventQueued;
    } cases[] = {
        {"a wrong start", answer("bytes 1500-2599/5000", body.substr(1500, 1100)), true, false},
        {"a range ending early", answer("bytes 1600-2000/5000", rest.substr(0, 401)), true, false},
        {"no Content-Range", answer(nullptr, rest), true, false},
        {"a longer Content-Length", answer("bytes 1600-2699/5000", rest + "xx"), true, true},
        {"a body without length running past the range", chunked(10, 700), false, true},
        {"a body without length ending early", chunked(1, 500), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        attempts.clear();
        clearEvents();
        HttpServer first, second;
        first.get("/pkg.zip", c.first);
        serveRanges(second);
        first.start();
        second.start();
        useCdn({first.baseUrl(), second.baseUrl()});
        writeFile(part, slice.substr(0, 400));

        EXPECT_EQ(download(), SUCCESS);
        EXPECT_EQ(readFile(part), slice);
        // Asked from 1200 rather than 1600, since the 400 held bytes were dropped together with
        // the refused answer.
        EXPECT_EQ(ranges(second), std::vector<std::string>{"bytes=1200-2699"});
        ASSERT_EQ(attempts.size(), 2u);
        EXPECT_LE(attempts[0].offset + static_cast<std::int64_t>(attempts[0].bytes),
                  static_cast<std::int64_t>(kLength));
        if (c.refusedBeforeWriting) {
            EXPECT_EQ(attempts[0].bytes, 0u);
        }
        EXPECT_EQ(events("MISMATCH_FILE_SIZE").size(), c.eventQueued ? 1u : 0u);
    }
}

// A cancelled range keeps what arrived, for a later call to continue, and asks no other base.
TEST_F(DownloadRangeTest, CancelKeepsTheBytesThatArrived) {
    HttpServer first, second;
    first.get("/pkg.zip", [&](const httplib::Request& req, httplib::Response& res) {
        const_cast<httplib::Request&>(req).ranges.clear();
        res.status = 206;
        res.set_header("Content-Range", "bytes 1200-2699/5000");
        // Sends 100 of the 1500 announced bytes and then stays silent, so the transfer is still
        // open when the cancel comes.
        nettest::sendPart(first, res, slice, 100, true);
    });
    second.get("/pkg.zip", [&](auto&, auto& res) { res.set_content(body, "application/zip"); });
    first.start();
    second.start();
    useCdn({first.baseUrl(), second.baseUrl()});

    auto result = std::async(std::launch::async, [&] { return download(); });
    // A cancel before the request has arrived would take a different path; the pause after the
    // loop gives the 100 bytes time to reach the file.
    while (first.count("/pkg.zip") == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    driver.requestCancel();
    driver.cancelAll();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), USERCANCELED);
    EXPECT_EQ(readFile(part), slice.substr(0, 100));
    EXPECT_EQ(second.count("/pkg.zip"), 0u);
    EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace Launcher
