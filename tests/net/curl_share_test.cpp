// What requests share: TLS sessions and DNS across threads through the share object, open
// connections through the idle easy handle that holds them, one request at a time.
#include "net/curl_share.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/curl_wrapper.h"
#include "net/seam/request_settings_seam.h"
#include "tests/net/net_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/http_test_cert.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wine.h"

namespace Launcher {
namespace {

using testsupport::HttpServer;

// Runs an HTTPS server with a freshly made certificate that requests are told to trust.
// Connections are kept alive, so the number of TLS handshakes shows how many connections were
// opened.
class CurlShareTest : public nettest::NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        cert = testsupport::makeTestCertificate(dir.path());
        // A fatal failure here skips the test body, but TearDown still runs; resetting the server
        // pointer is harmless when it is null.
        ASSERT_FALSE(cert.certFile.empty());
        seam::setTrustedCaFile(cert.certFile);
        server = std::make_unique<HttpServer>(cert.certFile, cert.keyFile);
        server->get("/doc", [](auto&, auto& res) { res.set_content("document", "text/plain"); });
        // Without keep-alive the server would close after each answer, and there would be no
        // connection to reuse.
        server->keepConnectionsAlive();
        server->start();
    }
    void TearDown() override {
        // The server goes before the base fixture is torn down.
        server.reset();
        NetTest::TearDown();
    }

    // One GET on the calling thread; the body, or the error's name.
    std::string get() {
        // The wrapper lives only for this call, so on return its handle goes back to being idle
        // with the connection still open. The tests below depend on that.
        CURLWrapper request(nullptr);
        std::string body;
        request.setOption(CURLOPT_URL, (server->baseUrl() + "/doc").c_str());
        request.receiveInto(body);
        CURLcode code = request.perform();
        // Returning the error text instead of an empty body makes a failed comparison show what
        // went wrong.
        return code == CURLE_OK ? body : std::string(curl_easy_strerror(code));
    }

    testsupport::TempDir dir;
    testsupport::TestCertificate cert;
    std::unique_ptr<HttpServer> server;
};

TEST_F(CurlShareTest, ASecondRequestOnTheThreadReusesItsConnection) {
    EXPECT_EQ(get(), "document");
    EXPECT_EQ(get(), "document");
    EXPECT_EQ(server->count("/doc"), 2u);
    EXPECT_EQ(server->tlsHandshakes(), 1) << "one connection, one handshake";
}

// Wine's Schannel resumes no TLS session; Windows' own does, within the credentials libcurl
// keeps in the share object.
bool resumesSessions() {
    return !testsupport::underWine();
}

// The first wrapper is already destroyed when the thread starts, so its idle handle is free to be
// taken. Two requests on two threads therefore need one handshake.
TEST_F(CurlShareTest, AHandleGivenBackOnOneThreadServesTheNextRequestOfAnother) {
    EXPECT_EQ(get(), "document");
    std::string other;
    std::thread([&] { other = get(); }).join();
    EXPECT_EQ(other, "document");
    EXPECT_EQ(server->tlsHandshakes(), 1) << "the idle handle kept its connection";
}

TEST_F(CurlShareTest, ARequestOnAnotherThreadOpensItsOwnConnectionAndResumesTheTlsSession) {
    CURLWrapper held(nullptr);  // keeps its handle, and the connection, until the test ends
    std::string first;
    held.setOption(CURLOPT_URL, (server->baseUrl() + "/doc").c_str());
    held.receiveInto(first);
    ASSERT_EQ(held.perform(), CURLE_OK);
    std::string other;
    // The held wrapper still owns the first handle, so this request needs a second connection: two
    // handshakes in all, of which one may be a resumed session.
    std::thread([&] { other = get(); }).join();
    EXPECT_EQ(other, "document");
    EXPECT_EQ(server->tlsHandshakes(), 2);
    if (resumesSessions()) {
        EXPECT_EQ(server->tlsResumedSessions(), 1) << "the session came through the share object";
    }
}

TEST_F(CurlShareTest, TwoRequestsAliveOnOneThreadUseTwoHandles) {
    // Created before get() and used after it, so the inner request must neither take over this
    // handle nor leave its own options in it.
    CURLWrapper outer(nullptr);
    EXPECT_EQ(get(), "document") << "a request made while another one is alive";
    std::string body;
    outer.setOption(CURLOPT_URL, (server->baseUrl() + "/doc").c_str());
    outer.receiveInto(body);
    EXPECT_EQ(outer.perform(), CURLE_OK);
    EXPECT_EQ(body, "document");
}

TEST_F(CurlShareTest, ConcurrentTransfersOnManyThreadsAllSucceed) {
    // 8 threads with 10 requests each make 80 transfers. get() returns an error text on failure,
    // so the total reaches 80 only if each one delivered the body.
    constexpr int kThreads = 8;
    constexpr int kRequestsEach = 10;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRequestsEach; ++i)
                if (get() == "document")
                    ++good;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(good.load(), kThreads * kRequestsEach);
    if (resumesSessions()) {
        // No exact number is expected, since how often a thread finds an idle connection depends
        // on timing.
        EXPECT_GT(server->tlsResumedSessions(), 0);
    }
}

}  // namespace
}  // namespace Launcher
