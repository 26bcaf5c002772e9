// The per-run refresh of the URL configuration against portals on loopback.
#include "update/url_refresh.h"

#include <rapidjson/document.h>

#include "config/scrambled.h"
#include "platform/path.h"
#include "tests/update/update_fixture.h"

namespace updatetest {
namespace {

using namespace Launcher;
using testsupport::HttpServer;
using testsupport::readFile;
using testsupport::writeFile;

// The portal handlers are registered under this path; a refresh that asked for another one would
// not reach them.
constexpr char kRequestPath[] = "/v1.4/tbx/launcher";

class UrlRefresh : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        URLConfig::portalUrls().clearAll();
        // Marks the state before the refresh: a test that still finds this entry knows that the
        // CDN list was not replaced.
        URLConfig::cdnUrls().add("http://cdn.before.invalid", false);
        inGameImages().clear();
    }
    void TearDown() override {
        // These lists are shared by the whole process, so they are emptied to keep one test's
        // entries out of the next.
        URLConfig::portalUrls().clearAll();
        inGameImages().clear();
        UpdateTest::TearDown();
    }
    static void usePortals(const std::vector<std::string>& bases) {
        URLConfig::portalUrls().clearAll();
        for (const std::string& base : bases)
            URLConfig::portalUrls().add(base, false);
    }
    // Runs the refresh; the loaders' start is recorded among the driver's calls.
    RESULT_CODE refresh() {
        // The callback writes into the same list as the driver's own calls, which makes the order
        // of "busy" and "loaders" comparable. It also copies the CDN list at that moment, since a
        // look after the refresh could not tell whether the lists were fresh in time.
        return refreshUrlConfig(
            [this] {
                driver.calls.push_back("loaders");
                cdnSeenByLoaders = URLConfig::cdnUrls().all();
            },
            &driver);
    }
    fs::path cached() const { return fs::path(inConfigDir(URLConfig::kUrlConfigFileName)); }
    // Keeps the order but drops all other driver calls, so the tests do not depend on them.
    // rfind(text, 0) matches only at the start of the string: "busy:on" passes, "not busy:on" does
    // not.
    static std::vector<std::string> busyAndLoaders(const std::vector<std::string>& calls) {
        std::vector<std::string> out;
        for (const std::string& c : calls) {
            if (c.rfind("busy:", 0) == 0 || c == "loaders")
                out.push_back(c);
        }
        return out;
    }

    // Stays empty if the refresh ends without starting the loaders.
    std::vector<std::string> cdnSeenByLoaders;
};

TEST_F(UrlRefresh, AppliesAndCachesADocumentWithPortals) {
    const std::string body = R"({"scheme_version":"v1.4","time_stamp":"200000000000000",
        "urls":{"tarn":["http://portal.next.invalid"],"cdn":["http://cdn.next.invalid"]},
        "updates":{"app_game":"/next/app_game.json"}})";
    HttpServer portal;
    httplib::Params params;
    portal.get(kRequestPath, [&](const httplib::Request& req, httplib::Response& res) {
        params = req.params;
        res.set_content(body, "application/json");
    });
    portal.start();
    usePortals({portal.baseUrl()});
    writeFile(storage() / "url_config.json", "stray");

    EXPECT_EQ(refresh(), SUCCESS);
    EXPECT_EQ(busyAndLoaders(driver.calls),
              (std::vector<std::string>{"busy:on", "loaders", "busy:off"}));
    EXPECT_EQ(cdnSeenByLoaders, (std::vector<std::string>{"http://cdn.next.invalid"}))
        << "the loaders start with the fresh lists";
    EXPECT_EQ(URLConfig::portalUrls().all(),
              (std::vector<std::string>{"http://portal.next.invalid"}));
    EXPECT_EQ(UpdateJSONs::instance().pathFor(app_game), "/next/app_game.json");
    const std::string raw = readFile(cached());
    ASSERT_GE(raw.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(raw[0]), kScrambleByte);
    EXPECT_EQ(raw[1], 0x01);
    EXPECT_EQ(readMaybeScrambled(cached().wstring().c_str()), body);
    EXPECT_FALSE(fs::exists(storage() / "url_config.json")) << "the stray copy is removed";

    EXPECT_EQ(params.find("clientid")->second, "CORVCOM");
    EXPECT_EQ(params.find("os")->second, "win");
    EXPECT_EQ(params.find("architecture")->second, "unified");
    EXPECT_EQ(params.find("language")->second, "en");
    EXPECT_EQ(params.find("environment")->second, "live");
    EXPECT_EQ(params.count("launcherVersion"), 1u);
    EXPECT_EQ(params.find("_")->second.size(), 10u);
}

TEST_F(UrlRefresh, BodyThatIsNotJsonChangesNothing) {
    HttpServer portal;
    portal.get(kRequestPath, [](auto&, httplib::Response& res) {
        res.set_content("<html>maintenance</html>", "text/html");
    });
    portal.start();
    // The second portal is there to be left alone: had the refresh gone on after the bad body, two
    // attempts would be logged instead of one.
    usePortals({portal.baseUrl(), "http://127.0.0.1:1"});
    // An existing cache shows that a bad body neither overwrites nor removes it.
    writeScrambledFile(cached().wstring().c_str(), "earlier");
    testsupport::LogCapture log;

    EXPECT_EQ(refresh(), SUCCESS);
    size_t attempts = 0;
    for (const std::string& line : log.lines())
        attempts += line.rfind("try to download url : ", 0) == 0;
    EXPECT_EQ(attempts, 1u) << "the pass ends with the body that does not parse";
    EXPECT_EQ(URLConfig::cdnUrls().all(), (std::vector<std::string>{"http://cdn.before.invalid"}));
    EXPECT_EQ(readMaybeScrambled(cached().wstring().c_str()), "earlier");
    EXPECT_EQ(busyAndLoaders(driver.calls),
              (std::vector<std::string>{"busy:on", "loaders", "busy:off"}));
}

TEST_F(UrlRefresh, EveryPortalDownStillSucceedsAfterOneFailureEach) {
    usePortals({"http://127.0.0.1:1", "http://127.0.0.1:2"});
    testsupport::LogCapture log;
    // Unreachable portals are not fatal. The step succeeds, the loaders still start, and no cache
    // file is written. Two portals with one failure line each also mean that no portal is retried.
    EXPECT_EQ(refresh(), SUCCESS);
    size_t failures = 0;
    for (const std::string& line : log.lines())
        failures += line.rfind("fail to download config(", 0) == 0;
    EXPECT_EQ(failures, 2u);
    EXPECT_FALSE(fs::exists(cached()));
    EXPECT_EQ(busyAndLoaders(driver.calls),
              (std::vector<std::string>{"busy:on", "loaders", "busy:off"}));
}

TEST_F(UrlRefresh, DocumentWithoutUrlsIsAppliedButNotCached) {
    HttpServer portal;
    portal.get(kRequestPath, [](auto&, httplib::Response& res) {
        res.set_content(R"({"updates":{"app_game":"/other/app_game.json"},
            "in_game_resource":{"images":{"Splash.png":"/img/Splash.png"}}})",
                        "application/json");
    });
    portal.start();
    usePortals({portal.baseUrl()});

    EXPECT_EQ(refresh(), SUCCESS);
    EXPECT_EQ(UpdateJSONs::instance().pathFor(app_game), "/other/app_game.json");
    EXPECT_EQ(inGameImages()["Splash.png"], "/img/Splash.png");
    EXPECT_EQ(URLConfig::portalUrls().all(), (std::vector<std::string>{portal.baseUrl()}));
    EXPECT_FALSE(fs::exists(cached()));
}

TEST_F(UrlRefresh, ConfigurationDirectoryThatCannotBeCreatedEndsTheStep) {
    // Makes the creation of ".config" fail through the platform seam, with no need for real file
    // permissions.
    platform::seam::injectFault({platform::seam::Call::makeDirectory, L".config"});
    testsupport::LogCapture log;
    // Unlike a portal failure, this one is returned to the caller. "busy:off" must still follow
    // "busy:on", or the driver would stay busy.
    EXPECT_EQ(refresh(), FAIL_TO_INIT_STORAGE);
    EXPECT_TRUE(log.contains("fail to force directory " + (storage() / ".config").string() +
                             static_cast<char>(platform::kPathSeparator)));
    EXPECT_EQ(busyAndLoaders(driver.calls), (std::vector<std::string>{"busy:on", "busy:off"}))
        << "the loaders are not started";
}

}  // namespace
}  // namespace updatetest
