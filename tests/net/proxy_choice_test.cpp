#include "net/proxy_choice.h"

#include <string>

#include "net/request_url.h"
#include "platform/seam/platform_seam.h"
#include "tests/net/net_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/scoped_env.h"

namespace Launcher {
namespace {

using nettest::NetTest;
using testsupport::HttpServer;
using Source = ProxyChoice::Source;

platform::SystemProxy named(const std::string& proxies, const std::string& bypass = "") {
    return platform::SystemProxy{true, proxies, bypass};
}

TEST(ProxyFromSettings, ChoosesTheEntryOfTheSchemeAndHonoursTheBypassList) {
    const std::string loopbackOnly = "localhost,127.0.0.1,::1";
    struct Case {
        const char* url;
        platform::SystemProxy settings;
        ProxyChoice expected;
    } cases[] = {
        // Nothing configured, or a URL that does not parse: libcurl's defaults.
        {"http://cdn.example.com/a", platform::SystemProxy{}, {}},
        {"not a url", named("proxy:8080"), {}},
        // One proxy for every scheme.
        {"https://cdn.example.com/a",
         named("proxy:8080"),
         {Source::system, "proxy:8080", loopbackOnly}},
        // Per-scheme entries; the scheme's own wins over the common one, wherever it stands.
        {"https://cdn.example.com/a",
         named("common:1;http=plain:2;https=secure:3"),
         {Source::system, "secure:3", loopbackOnly}},
        {"http://cdn.example.com/a",
         named("http=plain:2 https=secure:3"),
         {Source::system, "plain:2", loopbackOnly}},
        // Only other schemes named: no proxy for this one.
        {"https://cdn.example.com/a", named("http=plain:2;ftp=files:21"), {}},
        // A SOCKS entry serves every scheme without its own.
        {"https://cdn.example.com/a",
         named("http=plain:2;socks=sox:1080"),
         {Source::system, "socks4://sox:1080", loopbackOnly}},
        // Bypassed hosts connect directly; the list libcurl gets keeps what it can match.
        {"https://cdn.example.com/a",
         named("proxy:8080", "*.example.com;<local>;10.*"),
         {Source::system, "", loopbackOnly + ",example.com"}},
        {"http://intranet/a", named("proxy:8080", "<local>"), {Source::system, "", loopbackOnly}},
        {"http://127.0.0.1:8080/a", named("proxy:8080"), {Source::system, "", loopbackOnly}},
        {"http://LOCALHOST/a", named("proxy:8080"), {Source::system, "", loopbackOnly}},
        {"https://cdn.example.org/a",
         named("proxy:8080", "*.example.com;Direct.Example.org"),
         {Source::system, "proxy:8080", loopbackOnly + ",example.com,direct.example.org"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(proxyFromSettings(c.url, c.settings), c.expected);
    }
}

TEST(ProxyFromSettings, BypassPatternsMatchLikeInternetOptions) {
    struct Case {
        const char* host;
        const char* bypass;
        bool bypassed;
    } cases[] = {
        {"cdn.example.com", "", false},
        {"cdn.example.com", "*.example.com", true},
        {"example.com", "*.example.com", false},
        {"cdn.example.com", "cdn.*.com", true},
        {"cdn.example.com", "http://cdn.example.com", true},
        {"cdn.example.com", "CDN.EXAMPLE.COM", true},
        {"10.1.2.3", "10.*", true},
        {"110.1.2.3", "10.*", false},
        {"intranet", "<local>", true},
        {"intranet.corp", "<local>", false},
        {"[::1]", "", true},
        {"127.4.5.6", "", true},
        {"cdn.example.com", "other.com; ;*.example.com", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " / " + c.bypass);
        EXPECT_EQ(bypassesProxy(c.host, c.bypass), c.bypassed);
    }
}

TEST(ProxyFromSettings, CredentialsNeverReachTheLog) {
    struct Case {
        const char* proxy;
        const char* shown;
    } cases[] = {
        {"proxy:8080", "proxy:8080"},
        {"player:secret@proxy:8080", "proxy:8080"},
        {"http://player:s%40cret@proxy:8080", "http://proxy:8080"},
        {"http://proxy:8080/path@x", "http://proxy:8080/path@x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(proxyWithoutCredentials(c.proxy), c.shown) << c.proxy;
}

// A proxy of the test: a server that answers requests in the absolute form a proxy receives,
// for a host that only it knows.
class ProxyRequestTest : public NetTest {
protected:
    void TearDown() override {
        platform::seam::setSystemProxy(std::nullopt);
        NetTest::TearDown();
    }

    struct Fetched {
        CURLcode code = CURLE_OK;
        int status = 0;
        std::string body;
    };
    Fetched fetch(const std::string& url) {
        Fetched out;
        CRequestURL req(&driver);
        req.setUrl(url);
        req.receiveInto(out.body);
        out.code = req.perform();
        out.status = req.responseStatus();
        return out;
    }
    testsupport::ScopedEnv env;
};

TEST_F(ProxyRequestTest, SystemProxyCarriesRequestsForHostsOnlyItCanReach) {
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                             "NO_PROXY", "no_proxy"})
        env.set(platform::wideFromUtf8(name), nullptr);
    const std::string target = "http://cdn.only-the-proxy.invalid:8123/doc";
    HttpServer proxy;
    proxy.get(target, [](const httplib::Request&, httplib::Response& res) {
        res.set_content("through the proxy", "text/plain");
    });
    proxy.start();
    const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
    platform::seam::setSystemProxy(named("http://player:secret@" + address, "<local>"));
    const int queriesBefore = platform::seam::systemProxyQueries();

    for (int i = 0; i < 2; ++i) {
        Fetched got = fetch(target);
        EXPECT_EQ(got.code, CURLE_OK);
        EXPECT_EQ(got.body, "through the proxy");
    }
    ASSERT_EQ(proxy.count(target), 2u);
    // The settings' credentials go to the proxy, not to the log.
    EXPECT_EQ(proxy.requests()[0].header("Proxy-Authorization"), "Basic cGxheWVyOnNlY3JldA==");
    EXPECT_TRUE(logs().contains("proxy for http://cdn.only-the-proxy.invalid:8123 : http://" +
                                address + " (system settings)"));
    for (const std::string& line : logs().lines())
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    // Asked once for the host in the run.
    EXPECT_EQ(platform::seam::systemProxyQueries() - queriesBefore, 1);
}

TEST_F(ProxyRequestTest, EnvironmentVariablesWinOverTheSystemSettings) {
    const std::string target = "http://cdn.env-wins.invalid:8124/doc";
    HttpServer systemProxy;  // no handler: any request to it fails the test
    systemProxy.start();
    HttpServer envProxy;
    envProxy.get(target, [](const httplib::Request&, httplib::Response& res) {
        res.set_content("from the variable's proxy", "text/plain");
    });
    envProxy.start();
    env.set(L"http_proxy", platform::wideFromUtf8(envProxy.baseUrl()));
    platform::seam::setSystemProxy(named(systemProxy.baseUrl()));

    Fetched got = fetch(target);
    EXPECT_EQ(got.code, CURLE_OK);
    EXPECT_EQ(got.body, "from the variable's proxy");
    EXPECT_EQ(systemProxy.requests().size(), 0u);
    EXPECT_TRUE(logs().contains("proxy for http://cdn.env-wins.invalid:8124 : " +
                                envProxy.baseUrl() + " (environment http_proxy)"));
}

TEST_F(ProxyRequestTest, BypassedHostsAndLoopbackConnectDirectly) {
    for (const char* name : {"http_proxy", "ALL_PROXY", "all_proxy"})
        env.set(platform::wideFromUtf8(name), nullptr);
    HttpServer systemProxy;  // no handler: any request to it fails the test
    systemProxy.start();
    HttpServer cdn;
    cdn.get("/doc", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("direct", "text/plain");
    });
    cdn.start();
    platform::seam::setSystemProxy(named(systemProxy.baseUrl(), "*.corp.invalid"));

    Fetched got = fetch(cdn.baseUrl() + "/doc");
    EXPECT_EQ(got.code, CURLE_OK);
    EXPECT_EQ(got.body, "direct");
    EXPECT_EQ(systemProxy.requests().size(), 0u);
    EXPECT_TRUE(logs().contains("proxy for http://127.0.0.1:" + std::to_string(cdn.port()) +
                                " : direct (system settings)"));
}

}  // namespace
}  // namespace Launcher
