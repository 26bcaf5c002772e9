/*
 * Sends requests through CRequestURL and CURLWrapper to servers started by the tests and checks
 * the curl code, status, body and queued events that result. Most tests go through fetch, which
 * blocks until the transfer ends, so a test that cancels from outside runs the request on a
 * std::async thread. The fixture's driver links a request to cancelAll and requestCancel, while
 * requests given a null pointer run apart from it. Servers need their handlers before start(), and
 * the HTTPS test changes the trusted authority step by step, so its order matters.
 */
#include "net/curl_wrapper.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "core/build_info.h"
#include "net/request_settings.h"
#include "net/request_url.h"
#include "net/seam/request_settings_seam.h"
#include "net/user_agent.h"
#include "tests/net/net_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/http_test_cert.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wine.h"

namespace Launcher {
namespace {

using nettest::NetTest;
using testsupport::HttpServer;
using Clock = std::chrono::steady_clock;

// A copy of what the request knew at its end, so tests can look at it after the request object is
// gone.
struct Outcome {
    CURLcode code = CURLE_OK;
    int status = 0;
    std::string body;
    bool cancelled = false;
    bool succeeded = false;
};

// Runs one request to its end with failure reporting switched on, which is off by default. run may
// be null for tests that need neither cancelling nor events.
Outcome fetch(RunServices* run, const std::string& url, CRequestURL::Validator validator = {}) {
    Outcome out;
    CRequestURL req(run);
    req.setReportFailures(true);
    req.setValidator(std::move(validator));
    req.setOption(CURLOPT_URL, url.c_str());
    req.receiveInto(out.body);
    out.code = req.perform();
    out.status = req.responseStatus();
    out.cancelled = req.isCancelled();
    // Takes the curl code but weighs the status too: a 500 that curl delivers with CURLE_OK does
    // not count as success.
    out.succeeded = req.isSucceeded(out.code);
    return out;
}

// A body that never ends on its own: `chunk` bytes every `gapMs`, until the server stops.
void drip(HttpServer& server, httplib::Response& res, size_t chunk, int gapMs) {
    // Announces 1 GiB. Even at 16 KiB every 5 ms that takes 65536 chunks, more than five minutes,
    // so no test sees the body complete.
    res.set_content_provider(1u << 30, "application/octet-stream",
                             [&server, chunk, gapMs](size_t, size_t, httplib::DataSink& sink) {
                                 std::string bytes(chunk, 'x');
                                 // With chunk 0 nothing is written and the client waits for a body
                                 // that does not come. A failed write means the client has gone,
                                 // and returning false ends the provider.
                                 if (chunk > 0 && !sink.write(bytes.data(), bytes.size()))
                                     return false;
                                 return server.waitOrStop(gapMs);
                             });
}

class CurlWrapperTest : public NetTest {};

TEST_F(CurlWrapperTest, StatusAndValidatorAreJudgedOnTheFirstChunk) {
    HttpServer server;
    server.get("/ok", [](auto&, auto& res) { res.set_content("hello", "text/plain"); });
    server.get("/missing", [](auto&, auto& res) {
        res.status = 404;
        res.set_content("<html>not here</html>", "text/html");
    });
    server.get("/broken", [](auto&, auto& res) { res.status = 500; });
    server.get("/same", [](auto&, auto& res) { res.status = 304; });
    server.start();

    // A 404 with a body is refused at its first chunk: the write fails, the request counts as
    // cancelled, the body stays empty and no event is queued. The 500 and the 304 carry no body,
    // so nothing is refused and curl ends with CURLE_OK; of these two only the 500 queues an
    // event.
    struct Case {
        const char* path;
        bool refuseByValidator;
        CURLcode code;
        int status;
        const char* body;
        bool cancelled;
        const char* event;  // "" for none
    } cases[] = {
        {"/ok", false, CURLE_OK, 200, "hello", false, ""},
        {"/missing", false, CURLE_WRITE_ERROR, 404, "", true, ""},
        {"/broken", false, CURLE_OK, 500, "", false, "Request.InvalidStatusCode"},
        {"/same", false, CURLE_OK, 304, "", false, ""},
        {"/ok", true, CURLE_WRITE_ERROR, 200, "", true, ""},
    };
    for (const Case& c : cases) {
        // Events left by the previous case would break the checks for none or exactly one.
        clearEvents();
        CRequestURL::Validator validator;
        // Refusing a 200 looks just like a refused status: write error, cancelled, empty body, no
        // event.
        if (c.refuseByValidator)
            validator = [](CRequestURL&) { return false; };
        Outcome out = fetch(&driver, server.baseUrl() + c.path, validator);
        EXPECT_EQ(out.code, c.code) << c.path;
        EXPECT_EQ(out.status, c.status) << c.path;
        EXPECT_EQ(out.body, c.body) << c.path;
        EXPECT_EQ(out.cancelled, c.cancelled) << c.path;
        EXPECT_EQ(out.succeeded, c.code == CURLE_OK && c.status == 200) << c.path;
        auto queued = events();
        if (*c.event == '\0') {
            EXPECT_TRUE(queued.empty()) << c.path;
        } else {
            // Fatal, because the lines below index the first event.
            ASSERT_EQ(queued.size(), 1u) << c.path;
            EXPECT_EQ(queued[0].logClass, "error");
            EXPECT_EQ(queued[0].logName, c.event);
            EXPECT_EQ(queued[0].str("result"), "500");
            EXPECT_EQ(queued[0].num("statusCode"), 500);
            EXPECT_EQ(queued[0].str("url"), server.baseUrl() + c.path);
        }
    }
}

TEST_F(CurlWrapperTest, UnreachableHostIsReportedOnce) {
    Outcome out = fetch(&driver, nettest::unreachableUrl());
    EXPECT_EQ(out.code, CURLE_COULDNT_CONNECT);
    auto queued = events();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].logName, "Request.Failed");
    EXPECT_EQ(queued[0].str("result"), "CURLE_COULDNT_CONNECT");
    EXPECT_EQ(queued[0].str("url"), nettest::unreachableUrl());
    // No response arrived, so the status stays 0. The latency may be 0 as well, since a refused
    // connection can take less than a millisecond.
    EXPECT_EQ(queued[0].num("statusCode"), 0);
    EXPECT_GE(queued[0].num("latency"), 0);
}

TEST_F(CurlWrapperTest, ReportingIsOffUnlessAsked) {
    // Built by hand because fetch would switch reporting on.
    CRequestURL req(&driver);
    req.setOption(CURLOPT_URL, nettest::unreachableUrl().c_str());
    std::string body;
    req.receiveInto(body);
    EXPECT_EQ(req.perform(), CURLE_COULDNT_CONNECT);
    EXPECT_TRUE(events().empty());
}

// cancelAll on another thread ends the transfer whether bytes flow or not, and the request
// reports nothing.
TEST_F(CurlWrapperTest, CancelAllEndsStalledAndFlowingTransfers) {
    HttpServer server;
    // A pause of 60 s is far longer than the 10 s wait below, so only the cancel can end this
    // transfer in time.
    server.get("/stalled", [&](auto&, auto& res) { drip(server, res, 0, 60000); });
    server.get("/flowing", [&](auto&, auto& res) { drip(server, res, 16 * 1024, 5); });
    server.start();

    for (const char* path : {"/stalled", "/flowing"}) {
        clearEvents();
        auto started = Clock::now();
        // The lambda refers to path by reference, which holds because get() is called before the
        // loop moves on.
        auto transfer =
            std::async(std::launch::async, [&] { return fetch(&driver, server.baseUrl() + path); });
        // Gives the transfer time to reach the server, so that cancelAll meets a running request.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Read before cancelAll, so the time spent in that call counts towards the limit.
        auto cancelledAt = Clock::now();
        driver.cancelAll();
        ASSERT_EQ(transfer.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << path << " did not end after cancelAll";
        Outcome out = transfer.get();
        auto afterCancel = Clock::now() - cancelledAt;
        EXPECT_NE(out.code, CURLE_OK) << path;
        EXPECT_TRUE(out.cancelled) << path;
        // Holds for the stalled transfer too, where no arriving data gives the request a chance to
        // notice the cancel.
        EXPECT_LT(afterCancel, std::chrono::milliseconds(2500)) << path;
        EXPECT_GT(Clock::now() - started, std::chrono::milliseconds(250)) << path;
        EXPECT_TRUE(events().empty()) << path;
    }
}

TEST_F(CurlWrapperTest, RequestWithoutPoolIsNotCancelled) {
    HttpServer server;
    server.get("/slow", [&](auto&, auto& res) {
        // The answer is held back for 600 ms and cancelAll comes after about 200 ms, so it falls
        // while the request is still waiting.
        server.waitOrStop(600);
        res.set_content("late but whole", "text/plain");
    });
    server.start();

    auto transfer = std::async(std::launch::async, [&] {
        // A null pool: cancelAll on the driver has no hold on this request.
        CURLWrapper req(nullptr);
        std::string body;
        req.setOption(CURLOPT_URL, (server.baseUrl() + "/slow").c_str());
        req.receiveInto(body);
        CURLcode code = req.perform();
        return std::make_pair(code, body);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    driver.cancelAll();
    // Waits for the transfer to end by itself, body included.
    auto [code, body] = transfer.get();
    EXPECT_EQ(code, CURLE_OK);
    EXPECT_EQ(body, "late but whole");
}

TEST_F(CurlWrapperTest, RequestStartedAfterTheUserCancelledEndsAtOnce) {
    HttpServer server;
    server.get("/stalled", [&](auto&, auto& res) { drip(server, res, 0, 60000); });
    server.start();
    // Comes before the request exists, so the request has to find the cancelled state by itself;
    // cancelAll is not called here.
    driver.requestCancel();
    auto transfer = std::async(std::launch::async,
                               [&] { return fetch(&driver, server.baseUrl() + "/stalled"); });
    ASSERT_EQ(transfer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    Outcome out = transfer.get();
    // The abort comes from curl's callback and not from a refused write, as /stalled sends no body
    // to refuse.
    EXPECT_EQ(out.code, CURLE_ABORTED_BY_CALLBACK);
    EXPECT_TRUE(events().empty());
}

TEST_F(CurlWrapperTest, BodyInMemoryIsCapped) {
    HttpServer server;
    server.get("/ten", [](auto&, auto& res) { res.set_content("0123456789", "text/plain"); });
    server.start();
    // The cap is inclusive: ten bytes pass a cap of 10. With a cap of 9 the transfer fails and the
    // body stays empty, without a truncated start that could be taken for a document.
    for (size_t cap : {10u, 9u}) {
        CURLWrapper req(nullptr);
        std::string body;
        req.setOption(CURLOPT_URL, (server.baseUrl() + "/ten").c_str());
        req.receiveInto(body, cap);
        CURLcode code = req.perform();
        EXPECT_EQ(code, cap == 10 ? CURLE_OK : CURLE_WRITE_ERROR) << cap;
        EXPECT_EQ(body.size(), cap == 10 ? 10u : 0u) << cap;
    }
}

TEST_F(CurlWrapperTest, OnlyHttpAndHttpsAreSpokenAndRedirectsAreBounded) {
    HttpServer server;
    server.get("/to-file", [](auto&, auto& res) { res.set_redirect("file:///etc/hostname"); });
    server.get("/to-ftp", [](auto&, auto& res) { res.set_redirect("ftp://127.0.0.1/x"); });
    server.get("/loop", [](auto&, auto& res) { res.set_redirect("/loop"); });
    server.get("/hop", [](auto&, auto& res) { res.set_redirect("/ok"); });
    server.get("/ok", [](auto&, auto& res) { res.set_content("landed", "text/plain"); });
    server.start();
    // The first two URLs test the protocol of the request itself, the next two that of a redirect
    // target. /hop shows that an ordinary redirect is still followed.
    struct Case {
        std::string url;
        CURLcode code;
    } cases[] = {
        {"file:///etc/hostname", CURLE_UNSUPPORTED_PROTOCOL},
        {"ftp://127.0.0.1/x", CURLE_UNSUPPORTED_PROTOCOL},
        {server.baseUrl() + "/to-file", CURLE_UNSUPPORTED_PROTOCOL},
        {server.baseUrl() + "/to-ftp", CURLE_UNSUPPORTED_PROTOCOL},
        {server.baseUrl() + "/loop", CURLE_TOO_MANY_REDIRECTS},
        {server.baseUrl() + "/hop", CURLE_OK},
    };
    for (const Case& c : cases) {
        Outcome out = fetch(nullptr, c.url);
        EXPECT_EQ(out.code, c.code) << c.url;
        EXPECT_EQ(out.body, c.code == CURLE_OK ? "landed" : "") << c.url;
    }
    // The first request plus one for each redirect allowed; the redirect after that is not
    // followed.
    EXPECT_EQ(server.count("/loop"), static_cast<size_t>(CURLWrapper::kMaxRedirects + 1));
}

class HttpsTest : public CurlWrapperTest {
protected:
    void SetUp() override {
        CurlWrapperTest::SetUp();
        cert = testsupport::makeTestCertificate(dir.path());
        // An empty path means no certificate could be made, and the test stops here instead of
        // failing later in the handshake.
        ASSERT_FALSE(cert.certFile.empty());
    }
    // Holds the certificate files that cert names, so they last as long as the fixture.
    testsupport::TempDir dir;
    testsupport::TestCertificate cert;
};

TEST_F(CurlWrapperTest, RevocationChecksThatCannotBeReachedDoNotFailTheHandshake) {
    // No request is sent; only the option bits are read.
    CURLWrapper req(nullptr);
    // Best effort, and never the option that would accept a revoked certificate.
    EXPECT_NE(req.sslOptions() & CURLSSLOPT_REVOKE_BEST_EFFORT, 0);
    EXPECT_EQ(req.sslOptions() & CURLSSLOPT_NO_REVOKE, 0);
}

TEST_F(HttpsTest, VerifiesThePeerAndNeverDropsTls) {
    HttpServer plain;
    plain.get("/ok", [](auto&, auto& res) { res.set_content("plain", "text/plain"); });
    HttpServer tls(cert.certFile, cert.keyFile);
    tls.get("/ok", [](auto&, auto& res) { res.set_content("secret", "text/plain"); });
    // The handlers capture these by reference and read them when a request arrives, so they can be
    // filled in after the servers have started, but before the first fetch.
    std::string plainBase, tlsBase;
    tls.get("/down", [&](auto&, auto& res) { res.set_redirect(plainBase + "/ok"); });
    tls.get("/back-down", [&](auto&, auto& res) { res.set_redirect(plainBase + "/ok"); });
    HttpServer hop;
    hop.get("/up", [&](auto&, auto& res) { res.set_redirect(tlsBase + "/back-down"); });
    hop.get("/to-tls", [&](auto&, auto& res) { res.set_redirect(tlsBase + "/ok"); });
    plain.start();
    tls.start();
    hop.start();
    plainBase = plain.baseUrl();
    tlsBase = tls.baseUrl();

    // Not trusted yet: verification is on. (Wine's Schannel trusts unknown authorities by
    // default, so there only the explicit authority below proves verification.)
    if (!testsupport::underWine()) {
        EXPECT_EQ(fetch(nullptr, tlsBase + "/ok").code, CURLE_PEER_FAILED_VERIFICATION);
    }
    // Another authority than the one that signed the server's certificate is refused.
    testsupport::TempDir otherDir;
    // Made the same way as the server's certificate but unrelated to it, so a trust file that is
    // merely present is not enough.
    const testsupport::TestCertificate other = testsupport::makeTestCertificate(otherDir.path());
    Launcher::seam::setTrustedCaFile(other.certFile);
    EXPECT_EQ(fetch(nullptr, tlsBase + "/ok").code, CURLE_PEER_FAILED_VERIFICATION);

    // Replaces the other authority. From here on the TLS server is accepted, so the failures
    // further down come from the redirects and not from verification.
    Launcher::seam::setTrustedCaFile(cert.certFile);
    Outcome ok = fetch(nullptr, tlsBase + "/ok");
    EXPECT_EQ(ok.code, CURLE_OK);
    EXPECT_EQ(ok.body, "secret");

    // Going up from http to https through a redirect is allowed.
    Outcome up = fetch(nullptr, hop.baseUrl() + "/to-tls");
    EXPECT_EQ(up.code, CURLE_OK);
    EXPECT_EQ(up.body, "secret");

    // https -> http, and http -> https -> http: the plain request is never sent.
    EXPECT_EQ(fetch(nullptr, tlsBase + "/down").code, CURLE_ABORTED_BY_CALLBACK);
    // The code differs from CURLE_UNSUPPORTED_PROTOCOL because http is allowed as such; what is
    // refused is the step down from https.
    EXPECT_EQ(fetch(nullptr, hop.baseUrl() + "/up").code, CURLE_ABORTED_BY_CALLBACK);
    // Shows that the chain did reach the TLS server, so the zero below means the last step was
    // refused and not that an earlier one failed.
    EXPECT_EQ(tls.count("/back-down"), 1u);
    EXPECT_EQ(plain.count("/ok"), 0u);
}

TEST_F(CurlWrapperTest, ConsecutiveRequestsReuseTheConnection) {
    HttpServer server;
    server.get("/a", [](auto&, auto& res) { res.set_content("a", "text/plain"); });
    // Without this the server could close the connection after its answer, and there would be
    // nothing to reuse.
    server.keepConnectionsAlive();
    server.start();
    // Starts at -1 so that a value curl never wrote cannot pass for the expected 0.
    long connects[2] = {-1, -1};
    for (long& n : connects) {
        // A new wrapper each round: the connection has to outlive the request that opened it.
        CURLWrapper req(nullptr);
        std::string body;
        req.setOption(CURLOPT_URL, (server.baseUrl() + "/a").c_str());
        req.receiveInto(body);
        ASSERT_EQ(req.perform(), CURLE_OK);
        // Counts the connections newly opened for this transfer: 1 for the first request, 0 when
        // the second finds the open one.
        curl_easy_getinfo(req.handle(), CURLINFO_NUM_CONNECTS, &n);
    }
    EXPECT_EQ(connects[0], 1);
    EXPECT_EQ(connects[1], 0);
}

TEST_F(CurlWrapperTest, DownloadRequestsSendTheUserAgent) {
    HttpServer server;
    server.get("/a", [](auto&, auto& res) { res.set_content("a", "text/plain"); });
    server.start();
    // Has to run before userAgent() is read and before the request is made.
    buildUserAgent();
    const std::string& agent = userAgent();
    // rfind with position 0 can match only at the start, so a result of 0 means the string begins
    // with this text.
    EXPECT_EQ(agent.rfind("Mozilla/5.0 (", 0), 0u) << agent;
    std::string tail = std::string("; x86) TBX.Launcher/") + kBuildVersion;
    // Fatal, because the subtraction below would wrap around for a shorter string and substr would
    // throw.
    ASSERT_GE(agent.size(), tail.size());
    EXPECT_EQ(agent.substr(agent.size() - tail.size()), tail);

    fetch(&driver, server.baseUrl() + "/a");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("User-Agent"), agent);
}

}  // namespace
}  // namespace Launcher
