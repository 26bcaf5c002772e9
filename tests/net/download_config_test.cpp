/*
 * Checks how downloadConfig works through a list of base URLs: it appends the path to a base,
 * downloads, and hands a body that is not empty to the handler together with its URL. A failed
 * transfer, a refused status, an empty body or a rejecting handler makes it go on to the next
 * base. The fixture keeps the list and records what the handler received, so tests see which base
 * was used besides the result code, the log and the events.
 */
#include <string>
#include <vector>

#include "net/curl_wrapper.h"
#include "net/download.h"
#include "tests/net/net_fixture.h"
#include "tests/support/http_server.h"

namespace Launcher {
namespace {

using testsupport::HttpServer;

class DownloadConfigTest : public nettest::NetTest {
protected:
    // A list of its own, as the portal list or a loader's copy of the CDN list.
    URLConfig::TFallbacks<std::string> list;
    std::vector<std::pair<std::string, std::string>> bodies;  // (url, body) handed over

    // Builds a handler that records the call and then answers with the fixed result. It captures
    // this, so it must not outlive the fixture.
    ConfigBodyHandler accept(RESULT_CODE result = SUCCESS) {
        return [this, result](const char* body, const char* url) {
            bodies.emplace_back(url, body);
            return result;
        };
    }
};

TEST_F(DownloadConfigTest, EmptyBodyMovesOnToTheNextBase) {
    HttpServer first, second;
    first.get("/cfg.json", [](auto&, auto& res) { res.set_content("", "application/json"); });
    second.get("/cfg.json", [](auto&, auto& res) { res.set_content("{}", "application/json"); });
    first.start();
    second.start();
    list.add(first.baseUrl(), false);
    list.add(second.baseUrl(), false);

    // NOT_MODIFIED from the handler ends the walk and is returned unchanged; it does not count as
    // a rejection.
    EXPECT_EQ(downloadConfig(list, "/cfg.json", 5, accept(NOT_MODIFIED), &driver), NOT_MODIFIED);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].first, second.baseUrl() + "/cfg.json");
    EXPECT_EQ(bodies[0].second, "{}");
    // The numbers are the curl code and the HTTP status: 0 and 200 mean the transfer itself went
    // well and only the empty body made it fail.
    EXPECT_TRUE(
        logs().contains("fail to download config(0, 200) " + first.baseUrl() + "/cfg.json "));
}

TEST_F(DownloadConfigTest, RejectedBodyMovesOnAndTheListStartsOverNextTime) {
    HttpServer first, second;
    first.get("/cfg.json", [](auto&, auto& res) { res.set_content("not json", "text/plain"); });
    second.get("/cfg.json", [](auto&, auto& res) { res.set_content("{}", "application/json"); });
    first.start();
    second.start();
    list.add(first.baseUrl(), false);
    list.add(second.baseUrl(), false);

    // Records before judging, so rejected bodies count too: two bases in each of two calls make
    // the four entries below.
    auto parse = [this](const char* body, const char* url) {
        bodies.emplace_back(url, body);
        return std::string(body) == "{}" ? SUCCESS : FAIL_TO_PARSE_JSON;
    };
    EXPECT_EQ(downloadConfig(list, "/cfg.json", 5, parse, &driver), SUCCESS);
    // The second call asks the first base again, although the second base was the one that worked.
    EXPECT_EQ(downloadConfig(list, "/cfg.json", 5, parse, &driver), SUCCESS);
    EXPECT_EQ(first.count("/cfg.json"), 2u);
    EXPECT_EQ(second.count("/cfg.json"), 2u);
    EXPECT_EQ(bodies.size(), 4u);
}

TEST_F(DownloadConfigTest, FailuresAreLoggedAndFailingEndpointsReported) {
    HttpServer server;
    server.get("/missing", [](auto&, auto& res) {
        res.status = 404;
        res.set_content("<html>gone</html>", "text/html");
    });
    server.start();
    list.add(nettest::unreachableUrl(), false);
    list.add(server.baseUrl(), false);

    EXPECT_EQ(downloadConfig(list, "/missing", 5, accept(), &driver), FAIL_TO_DOWNLOAD_CONFIG);
    EXPECT_TRUE(bodies.empty());
    // 23 is CURLE_WRITE_ERROR, which curl gives when the body of the 404 is refused.
    EXPECT_TRUE(
        logs().contains("fail to download config(23, 404) " + server.baseUrl() + "/missing "));
    // The refused 404 is silent; the unreachable host is reported once.
    auto failed = events("Request.Failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].str("result"), "CURLE_COULDNT_CONNECT");
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(DownloadConfigTest, EachAttemptHasItsTimeLimit) {
    HttpServer server;
    server.get("/slow", [&](auto&, auto& res) {
        // Holds the answer for up to 10 s, well past the limit of 1 s given to downloadConfig
        // below.
        server.waitOrStop(10000);
        res.set_content("{}", "application/json");
    });
    server.start();
    list.add(server.baseUrl(), false);

    EXPECT_EQ(downloadConfig(list, "/slow", 1, accept(), &driver), FAIL_TO_DOWNLOAD_CONFIG);
    // 28 is CURLE_OPERATION_TIMEDOUT, and the status is 0 because no response had arrived by then.
    EXPECT_TRUE(logs().contains("fail to download config(28, 0) " + server.baseUrl() + "/slow "));
    auto failed = events("Request.Failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].str("result"), "CURLE_OPERATION_TIMEDOUT");
}

TEST_F(DownloadConfigTest, DocumentsAreCappedInMemory) {
    HttpServer server;
    server.get("/huge", [](auto&, auto& res) {
        // One byte over the cap, the smallest body that has to be refused.
        res.set_content(std::string(CURLWrapper::kMaxInMemoryBody + 1, ' '), "application/json");
    });
    server.start();
    list.add(server.baseUrl(), false);
    EXPECT_EQ(downloadConfig(list, "/huge", 5, accept(), &driver), FAIL_TO_DOWNLOAD_CONFIG);
    // The handler must not see a document that was cut off.
    EXPECT_TRUE(bodies.empty());
}

TEST_F(DownloadConfigTest, EmptyPathTriesNothing) {
    // Trying this base would queue a Request.Failed event, so the empty queue at the end shows
    // that no request was made.
    list.add(nettest::unreachableUrl(), false);
    EXPECT_EQ(downloadConfig(list, "", 5, accept(), &driver), INVALID_PARAM_TARGET);
    EXPECT_EQ(downloadConfig(list, nullptr, 5, accept(), &driver), INVALID_PARAM_TARGET);
    EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace Launcher
