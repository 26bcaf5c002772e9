// The three manifest loaders: concurrent fetches, each with its own CDN list.
#include "update/update_loader.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/update/update_fixture.h"

namespace updatetest {
namespace {

using namespace Launcher;
using _UpdateLoader::Async;
using testsupport::CdnServer;

// The version is pasted into the JSON without escaping, so it must not hold quotes or backslashes.
std::string manifestOf(UPDATE kind, const std::string& version) {
    return R"({"update":{"name":")" + kindName(kind) + R"(","version":")" + version + R"("}})";
}

using UpdateLoaders = UpdateTest;

// Every manifest answers only once all three requests have arrived, so the fetches must run
// at the same time; they are collected in another order than they were started.
TEST_F(UpdateLoaders, ThreeConcurrentFetchesEachGetTheirOwnManifest) {
    CdnServer cdn;
    std::atomic<int> arrived{0};
    // Three different versions, so a manifest that reaches the wrong loader shows up in the
    // comparison below.
    const std::pair<UPDATE, const char*> kinds[] = {
        {launcher, "1.1"}, {app_loader, "2.2"}, {app_game, "3.3"}};
    for (const auto& [kind, version] : kinds) {
        const std::string body = manifestOf(kind, version);
        // The body is captured by value because the local string ends with each pass of the loop,
        // while the handler runs later on a request.
        cdn.handle(servedManifest(kind), [&, body](auto&, httplib::Response& res) {
            ++arrived;
            // Waits at most 1000 times 5 ms, about five seconds. If the fetches ran one after
            // another, the first would get a 503 and the test would fail instead of hanging.
            for (int i = 0; i < 1000 && arrived.load() < 3; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (arrived.load() < 3) {
                res.status = 503;
                return;
            }
            res.set_content(body, "application/json");
        });
    }
    cdn.start();
    useCdn({cdn.baseUrl()});

    Async::startAll(nullptr);
    EXPECT_EQ(Async::instance(app_game).result(), SUCCESS);
    EXPECT_EQ(Async::instance(launcher).result(), SUCCESS);
    EXPECT_EQ(Async::instance(app_loader).result(), SUCCESS);
    for (const auto& [kind, version] : kinds) {
        EXPECT_EQ(Async::instance(kind).info.version, version) << kindName(kind);
        EXPECT_EQ(Async::instance(kind).info.name, kindName(kind));
    }
}

TEST_F(UpdateLoaders, ResultWithoutStartIsNotComplete) {
    Async& loader = Async::instance(app_game);
    // Asked twice to show that asking neither starts a fetch nor changes the code.
    EXPECT_EQ(loader.result(), NOT_COMPLETE);
    EXPECT_EQ(loader.result(), NOT_COMPLETE);
    EXPECT_EQ(&Async::instance(app_game), &loader) << "one loader per kind";
}

TEST_F(UpdateLoaders, EmptyCdnListFailsToDownload) {
    Async& loader = Async::instance(launcher);
    // No CDN was set with useCdn(). Starting still reports true, and the failure comes out only
    // through result().
    EXPECT_TRUE(loader.start());
    EXPECT_EQ(loader.result(), FAIL_TO_DOWNLOAD);
    EXPECT_EQ(loader.result(), FAIL_TO_DOWNLOAD) << "the same code, without waiting";
}

// The loader iterates a copy taken at its start: changing the global list afterwards
// affects neither its fetch nor the global list's position.
TEST_F(UpdateLoaders, EachLoaderUsesItsOwnCopyOfTheCdnList) {
    CdnServer down, up;
    // The first CDN answers 500, so success requires the loader to move on to the second entry of
    // its list.
    down.handle(servedManifest(app_loader),
                [](auto&, httplib::Response& res) { res.status = 500; });
    up.put(servedManifest(app_loader), manifestOf(app_loader, "7"));
    down.start();
    up.start();
    useCdn({down.baseUrl(), up.baseUrl()});

    Async& loader = Async::instance(app_loader);
    loader.start();
    EXPECT_TRUE(loader.start()) << "a second start does nothing";
    // Clears the global list while the fetch may still be running. A loader that read the global
    // list would lose its second CDN here.
    URLConfig::cdnUrls().clearAll();
    EXPECT_EQ(loader.result(), SUCCESS);
    EXPECT_EQ(loader.info.version, "7");
    EXPECT_EQ(up.count(servedManifest(app_loader)), 1u) << "started once";
    EXPECT_EQ(loader.cdn.all().size(), 2u);
    EXPECT_TRUE(URLConfig::cdnUrls().all().empty());
}

TEST_F(UpdateLoaders, ClearingTheTableGivesFreshLoaders) {
    CdnServer cdn;
    cdn.put(servedManifest(app_game), manifestOf(app_game, "1"));
    cdn.start();
    useCdn({cdn.baseUrl()});
    Async::instance(app_game).start();
    Async::clearAll();  // waits for the running fetch
    // The table now builds a new loader for the kind. Neither the result nor the version "1" of
    // the earlier fetch may show through.
    EXPECT_EQ(Async::instance(app_game).result(), NOT_COMPLETE);
    EXPECT_EQ(Async::instance(app_game).info.version, "");
}

TEST_F(UpdateLoaders, SynchronousLoaderUsesTheGlobalList) {
    CdnServer cdn;
    cdn.put(servedManifest(app_game), manifestOf(app_game, "4"));
    cdn.start();
    useCdn({cdn.baseUrl()});
    CUpdateInfoLoader loader(app_game);
    // Here start() returns false, where the asynchronous loader returns true, so its return value
    // does not tell whether the manifest arrived; result() does.
    EXPECT_FALSE(loader.start());
    EXPECT_EQ(loader.result(), SUCCESS);
    EXPECT_EQ(loader.info.version, "4");
}

}  // namespace
}  // namespace updatetest
