/*
 * Runs downloadToFile against local servers, covering resumed part files, ignored and refused
 * ranges, length limits, a caller's check, stalls, progress and cancelling. The tests set the CDN
 * list to one or two servers and compare the result code, the part file, the Range headers
 * received and the telemetry events. In those headers bytes=N- continues after N held bytes, and
 * an empty string is a request for the whole file. What a failure leaves behind differs: an
 * ignored range keeps the held bytes, a base that refuses everything leaves an empty file.
 */
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/download.h"
#include "net/request_settings.h"
#include "net/seam/request_settings_seam.h"
#include "tests/net/download_files.h"
#include "tests/net/net_fixture.h"
#include "tests/support/temp_dir.h"

namespace Launcher {
namespace {

using nettest::patternBytes;
using testsupport::HttpServer;
using testsupport::readFile;
using testsupport::writeFile;

class DownloadToFileTest : public nettest::NetTest {
protected:
    // Downloads into part (closing it afterwards) and returns the result.
    RESULT_CODE download(const char* path, bool resume, std::int64_t expected) {
        // Append mode creates a missing file and keeps an existing one, so each test decides
        // beforehand what is held.
        _Util::FilePtr file = nettest::openForAppend(part);
        // The empty argument means no check by the caller, and an expected size of 0 means
        // unknown.
        RESULT_CODE r = downloadToFile(path, file, resume, expected, {}, &driver);
        file.close();
        return r;
    }

    testsupport::TempDir dir;
    std::filesystem::path part = dir.path() / "pkg.zip.part";
    const std::string body = patternBytes(5000);
};

TEST_F(DownloadToFileTest, ResumesFromThePartFile) {
    HttpServer server;
    server.get("/pkg.zip", [&](auto&, auto& res) { res.set_content(body, "application/zip"); });
    server.start();
    useCdn({server.baseUrl()});
    writeFile(part, body.substr(0, 1000));

    EXPECT_EQ(download("/pkg.zip", true, 5000), SUCCESS);
    EXPECT_EQ(readFile(part), body);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("Range"), "bytes=1000-");
    EXPECT_TRUE(events().empty());
    EXPECT_FLOAT_EQ(driver.progress.back(), 1.0f);
}

TEST_F(DownloadToFileTest, WrongLengthFailsBeforeAnythingIsWritten) {
    HttpServer server;
    server.get("/pkg.zip", [&](const httplib::Request& req, httplib::Response& res) {
        // Left in place, the range would make httplib cut the 5000 bytes down to the 4000 after
        // offset 1000, and the total would fit.
        const_cast<httplib::Request&>(req).ranges.clear();
        res.status = 206;
        res.set_header("Content-Range", "bytes 1000-5999/6000");
        res.set_content(body, "application/zip");  // 5000 more bytes: 6000 in all
    });
    server.start();
    useCdn({server.baseUrl()});
    writeFile(part, body.substr(0, 1000));

    EXPECT_EQ(download("/pkg.zip", true, 5000), MISMATCH_FILE_SIZE);
    EXPECT_EQ(readFile(part), body.substr(0, 1000));
    auto mismatch = events("MISMATCH_FILE_SIZE");
    ASSERT_EQ(mismatch.size(), 1u);
    EXPECT_EQ(mismatch[0].logClass, "error");
    EXPECT_EQ(mismatch[0].str("url"), server.baseUrl() + "/pkg.zip");
    EXPECT_EQ(mismatch[0].num("expectSize"), 5000);
    // The total is what the file would have reached, 1000 held plus the 5000 announced;
    // contentLength is this answer alone.
    EXPECT_EQ(mismatch[0].num("total"), 6000);
    EXPECT_EQ(mismatch[0].num("contentLength"), 5000);
    EXPECT_EQ(events().size(), 1u);  // the refused request itself is silent
}

TEST_F(DownloadToFileTest, ServerIgnoringRangesFailsUnlessTheFileIsComplete) {
    HttpServer server;
    server.get("/pkg.zip", [&](auto& req, auto& res) { nettest::ignoreRanges(req, res, body); });
    server.start();
    useCdn({server.baseUrl()});

    // A 200 with the whole body cannot be appended to 1000 held bytes, so the attempt fails and
    // leaves them untouched.
    writeFile(part, body.substr(0, 1000));
    EXPECT_EQ(download("/pkg.zip", true, 5000), FAIL_TO_DOWNLOAD);
    EXPECT_EQ(readFile(part), body.substr(0, 1000));

    // With all 5000 bytes already held the same answer counts as success, and nothing is appended.
    writeFile(part, body);
    EXPECT_EQ(download("/pkg.zip", true, 5000), SUCCESS);
    EXPECT_EQ(readFile(part), body);
}

// A range the server refuses (416), for a file that is complete already or that it will not
// continue, is followed by a request for the whole file on the same base; a base that refuses
// that as well ends the pass.
TEST_F(DownloadToFileTest, RefusedRangeFetchesTheWholeFileOnce) {
    const struct Case {
        const char* what;
        std::string held;
        bool refuseEverything;
        RESULT_CODE result;
        std::vector<std::string> ranges;
    } cases[] = {
        {"a complete file", body, false, SUCCESS, {"bytes=5000-", ""}},
        {"a continuation it does not serve",
         body.substr(0, 1000),
         false,
         SUCCESS,
         {"bytes=1000-", ""}},
        {"a base that refuses everything",
         body.substr(0, 1000),
         true,
         FAIL_TO_RESUME_DOWNLOAD,
         {"bytes=1000-", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpServer first, second;
        first.get("/pkg.zip", [&](const httplib::Request& req, auto& res) {
            // The complete file's range is not refused here: bytes=5000- falls through to
            // set_content, where httplib rejects it because the last byte of the body is at 4999.
            if (c.refuseEverything || (req.has_header("Range") && c.held.size() != body.size())) {
                res.status = 416;
                return;
            }
            res.set_content(body, "application/zip");  // a range after the end is 416
        });
        second.get("/pkg.zip", [&](auto&, auto& res) { res.set_content(body, "application/zip"); });
        first.start();
        second.start();
        useCdn({first.baseUrl(), second.baseUrl()});
        writeFile(part, c.held);

        EXPECT_EQ(download("/pkg.zip", true, 5000), c.result);
        std::vector<std::string> ranges;
        for (const auto& r : first.requests())
            ranges.push_back(r.header("Range"));
        EXPECT_EQ(ranges, c.ranges);
        // Even a base that refuses everything does not send the pass on to the next one, unlike
        // downloadRangeToFile, which asks the next base after a 416.
        EXPECT_EQ(second.count("/pkg.zip"), 0u);
        // The held bytes are given up for the whole-file request, so a failure here leaves an
        // empty file rather than the 1000 bytes.
        EXPECT_EQ(readFile(part), c.result == SUCCESS ? body : "");
    }
}

// A file the caller's check refuses is never continued: a file this base sent whole sends the
// pass to the next base, which starts from nothing; a file this base only completed is asked
// for once more, whole, from the same base.
TEST_F(DownloadToFileTest, AFileTheCheckRefusesIsFetchedWhole) {
    std::string tampered = body;
    // One flipped bit keeps the length at 5000, so sizes cannot reveal it, and position 10 lies
    // within the 2000 held bytes of the second case.
    tampered[10] ^= 0x40;
    const struct Case {
        const char* what;
        std::string firstServes;
        std::string held;
        // An empty list means the base must not be asked; a list holding one empty string means a
        // single request for the whole file.
        std::vector<std::string> firstRanges, secondRanges;
    } cases[] = {
        {"a tampered file from the first base", tampered, "", {""}, {""}},
        {"a tampered prefix completed by the first base",
         body,
         tampered.substr(0, 2000),
         {"bytes=2000-", ""},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpServer first, second;
        first.get("/pkg.zip",
                  [&](auto&, auto& res) { res.set_content(c.firstServes, "application/zip"); });
        second.get("/pkg.zip", [&](auto&, auto& res) { res.set_content(body, "application/zip"); });
        first.start();
        second.start();
        useCdn({first.baseUrl(), second.baseUrl()});
        writeFile(part, c.held);
        _Util::FilePtr file = nettest::openForAppend(part);
        const auto check = [&] {
            // The check runs while the stream is open; without the flush, bytes still in its
            // buffer would be missing from what readFile reads and a good file could be refused.
            std::fflush(file.get());
            return readFile(part) == body ? SUCCESS : INVALID_FILE;
        };

        EXPECT_EQ(downloadToFile("/pkg.zip", file, true, 5000, check, &driver), SUCCESS);
        file.close();
        EXPECT_EQ(readFile(part), body);
        for (auto [server, expected] :
             {std::pair{&first, &c.firstRanges}, std::pair{&second, &c.secondRanges}}) {
            std::vector<std::string> ranges;
            for (const auto& r : server->requests())
                ranges.push_back(r.header("Range"));
            EXPECT_EQ(ranges, *expected);
        }
    }
}

// A transfer cut off on the first base: with resume the second continues the file, without
// resume it starts it again.
TEST_F(DownloadToFileTest, NextBaseResumesOrRestarts) {
    for (bool resume : {true, false}) {
        HttpServer first, second;
        first.get("/pkg.zip",
                  [&](auto&, auto& res) { nettest::sendPart(first, res, body, 2000, false); });
        second.get("/pkg.zip", [&](auto&, auto& res) { res.set_content(body, "application/zip"); });
        first.start();
        second.start();
        useCdn({first.baseUrl(), second.baseUrl()});
        writeFile(part, "stale bytes of an older download");
        // Resuming would continue after the stale bytes, so that pass begins with an empty file.
        // Without resume they stay, and the final comparison shows they were thrown away.
        if (resume)
            writeFile(part, "");

        EXPECT_EQ(download("/pkg.zip", resume, 5000), SUCCESS) << resume;
        EXPECT_EQ(readFile(part), body) << resume;
        ASSERT_EQ(second.requests().size(), 1u);
        EXPECT_EQ(second.requests()[0].header("Range"), resume ? "bytes=2000-" : "") << resume;
        EXPECT_EQ(first.requests()[0].header("Range"), "") << resume;
    }
}

TEST_F(DownloadToFileTest, UnknownExpectedSizeAcceptsAnyLength) {
    HttpServer server;
    server.get("/pkg.zip", [&](auto&, auto& res) { res.set_content(body, "application/zip"); });
    server.start();
    useCdn({server.baseUrl()});
    EXPECT_EQ(download("/pkg.zip", false, 0), SUCCESS);
    EXPECT_EQ(readFile(part), body);
}

// Without a Content-Length nothing is checked before the body: the file must still never
// grow past the expected size, whether the body starts fresh or continues a file.
TEST_F(DownloadToFileTest, BodyWithoutLengthIsCutWhenItPassesTheExpectedSize) {
    for (const std::size_t already : {std::size_t{0}, std::size_t{1000}}) {
        clearEvents();
        HttpServer server;
        server.get("/pkg.zip", [&](auto& req, httplib::Response& res) {
            const_cast<httplib::Request&>(req).ranges.clear();
            if (already != 0) {
                res.status = 206;
                // Names a start but neither end nor total, so this header gives away the size no
                // more than the missing Content-Length does.
                res.set_header("Content-Range", "bytes 1000-*/*");
            }
            // 70 kB in all, far more than the 5000 expected.
            res.set_chunked_content_provider(
                "application/zip", [&, chunks = 0](size_t, httplib::DataSink& sink) mutable {
                    // Calls 1 to 100 write 700 bytes each and call 101 ends the body. From an
                    // empty file the eighth piece passes the limit (7 * 700 = 4900, then 5600);
                    // after 1000 held bytes it is the sixth (4500, then 5200).
                    if (++chunks > 100) {
                        sink.done();
                        return true;
                    }
                    return sink.write(body.data(), 700);
                });
        });
        server.start();
        useCdn({server.baseUrl()});
        writeFile(part, body.substr(0, already));

        EXPECT_EQ(download("/pkg.zip", already != 0, 5000), MISMATCH_FILE_SIZE) << already;
        EXPECT_LE(std::filesystem::file_size(part), 5000u) << already;
        auto mismatch = events("MISMATCH_FILE_SIZE");
        ASSERT_EQ(mismatch.size(), 1u) << already;
        EXPECT_EQ(mismatch[0].num("expectSize"), 5000);
        // The total at the cut depends on how the bytes arrive, so only the bound is checked; the
        // -1 below stands for the missing Content-Length.
        EXPECT_GT(mismatch[0].num("total"), 5000);
        EXPECT_EQ(mismatch[0].num("contentLength"), -1);
    }
}

TEST_F(DownloadToFileTest, StalledTransferFailsItsAttemptAndTheNextResumes) {
    // The first server stays silent for up to 60 seconds, so the client's own limit has to end the
    // attempt. TearDown puts the setting back to 0 for the tests that follow.
    Launcher::seam::setStallSeconds(1);
    HttpServer first, second;
    first.get("/pkg.zip",
              [&](auto&, auto& res) { nettest::sendPart(first, res, body, 2000, true); });
    second.get("/pkg.zip", [&](auto&, auto& res) { res.set_content(body, "application/zip"); });
    first.start();
    second.start();
    useCdn({first.baseUrl(), second.baseUrl()});

    EXPECT_EQ(download("/pkg.zip", true, 5000), SUCCESS);
    EXPECT_EQ(readFile(part), body);
    ASSERT_EQ(second.requests().size(), 1u);
    EXPECT_EQ(second.requests()[0].header("Range"), "bytes=2000-");
    auto failed = events("Request.Failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].str("result"), "CURLE_OPERATION_TIMEDOUT");
}

// The transfer itself succeeds, hence result code 0 in the log line, and the status alone makes it
// a failure, recorded as Request.InvalidStatusCode. Since no size is expected, no length check
// could catch the empty body.
TEST_F(DownloadToFileTest, ErrorStatusWithoutBodyIsNoFile) {
    HttpServer first, second;
    first.get("/pkg.zip", [](auto&, auto& res) { res.status = 500; });
    second.get("/pkg.zip", [&](auto&, auto& res) { res.set_content(body, "application/zip"); });
    first.start();
    second.start();
    useCdn({first.baseUrl(), second.baseUrl()});

    EXPECT_EQ(download("/pkg.zip", false, 0), SUCCESS);
    EXPECT_EQ(second.count("/pkg.zip"), 1u);
    EXPECT_TRUE(logs().contains("Fail to download result code 0 statuscode 500 - " +
                                first.baseUrl() + "/pkg.zip"));
    auto invalid = events("Request.InvalidStatusCode");
    ASSERT_EQ(invalid.size(), 1u);
    EXPECT_EQ(invalid[0].str("result"), "500");
}

TEST_F(DownloadToFileTest, ProgressIsPostedOnlyWhenThePerMilleChanges) {
    // 240000 bytes go out in 2400 pieces of 100, while one per-mille step is 240 bytes, so two or
    // three pieces share a step.
    const std::string big = patternBytes(2400 * 100);
    HttpServer server;
    server.get("/pkg.zip", [&](auto&, auto& res) {
        // Small pieces with pauses, so the client sees far more chunks than per-mille steps.
        res.set_content_provider(big.size(), "application/zip",
                                 [&](size_t offset, size_t, httplib::DataSink& sink) {
                                     std::this_thread::sleep_for(std::chrono::microseconds(300));
                                     return sink.write(big.data() + offset, 100);
                                 });
    });
    server.start();
    useCdn({server.baseUrl()});

    EXPECT_EQ(download("/pkg.zip", false, static_cast<std::int64_t>(big.size())), SUCCESS);
    EXPECT_EQ(readFile(part), big);
    ASSERT_FALSE(driver.progress.empty());
    EXPECT_LE(driver.progress.size(), 1001u);
    EXPECT_FLOAT_EQ(driver.progress.back(), 1.0f);
    // Compared as truncated integers, so a repeated value fails as well as a falling one.
    for (size_t i = 1; i < driver.progress.size(); ++i)
        EXPECT_LT(static_cast<int>(driver.progress[i - 1] * 1000.0f),
                  static_cast<int>(driver.progress[i] * 1000.0f));
}

// The first server stalls after 100 bytes, as in the stall test, but here the pass is ended by the
// cancel: no event is queued and the second base is not asked.
TEST_F(DownloadToFileTest, UserCancelEndsThePassSilently) {
    HttpServer first, second;
    first.get("/pkg.zip",
              [&](auto&, auto& res) { nettest::sendPart(first, res, body, 100, true); });
    second.get("/pkg.zip", [&](auto&, auto& res) { res.set_content(body, "application/zip"); });
    first.start();
    second.start();
    useCdn({first.baseUrl(), second.baseUrl()});

    auto result = std::async(std::launch::async, [&] { return download("/pkg.zip", true, 0); });
    // Waits for the request to arrive, then lets it run for 100 ms, so that the cancel meets an
    // open transfer and not a download still starting.
    while (first.count("/pkg.zip") == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    driver.requestCancel();
    driver.cancelAll();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), USERCANCELED);
    EXPECT_EQ(second.count("/pkg.zip"), 0u);
    EXPECT_TRUE(events().empty());
}

// Nothing listens at the CDN base, so INVALID_FILE with no event queued shows that the empty
// stream is turned down instead of being reported as a failed connection.
TEST_F(DownloadToFileTest, NoStreamIsAnInvalidFile) {
    useCdn({nettest::unreachableUrl()});
    _Util::FilePtr none;
    EXPECT_EQ(downloadToFile("/pkg.zip", none, true, 0, {}, &driver), INVALID_FILE);
    EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace Launcher
