#include "update/brand_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "config/fallbacks.h"
#include "config/scrambled.h"
#include "config/storage_layout.h"
#include "config/url_config.h"
#include "net/http_date.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_layout.h"
#include "update/checksum.h"

namespace Launcher {
namespace {

namespace fs = std::filesystem;
using testsupport::HttpServer;
using testsupport::readFile;
using testsupport::writeFile;

// A fixed whole second in Unix time, which keeps the stamps repeatable. HTTP dates have no
// fractions of a second, so a changed file gets a stamp 60 seconds later to make the header text
// differ.
constexpr std::int64_t kJan2015 = 1420070400;

std::string sha256Hex(const std::string& bytes) {
    CDigest digest(DigestKind::sha256);
    digest.update(bytes.data(), bytes.size());
    return digest.hex();
}

// Counts the announcements the window would receive.
struct BrandDriver : testsupport::TestDriver {
    // Atomic, so the count is right even if the callback runs on another thread.
    std::atomic<int> backgrounds{0};
    void backgroundChanged() override { ++backgrounds; }
};

// CDN files with modification times, answering conditional requests as nginx does.
struct Cdn {
    struct File {
        std::string content;
        std::int64_t lastModified = kJan2015;
        int status = 200;
    };
    using Files = std::map<std::string, File>;
    // Declared before the server and so destroyed after it: the handlers read this map for as long
    // as the server runs.
    Files files;
    HttpServer server;

    explicit Cdn(Files initial) : files(std::move(initial)) {
        for (const auto& entry : files) {
            std::string path = entry.first;
            // The file is looked up at each request, so a test can replace an entry between two
            // downloads. Only paths in the initial map get a handler; one added later would not be
            // served.
            server.get(path, [this, path](const httplib::Request& req, httplib::Response& res) {
                const File& f = files.at(path);
                if (f.status != 200) {
                    res.status = f.status;
                    return;
                }
                std::string stamp = httpDate(f.lastModified);
                // Tests for equality, not for an older time, so the client has to send back
                // exactly the stamp of its copy. A file moved from kJan2015 to kJan2015 + 60 no
                // longer matches and is sent in full.
                if (req.get_header_value("If-Modified-Since") == stamp) {
                    res.status = 304;
                    return;
                }
                res.set_header("Last-Modified", stamp);
                res.set_content(f.content, "application/octet-stream");
            });
        }
        // Starts after the loop, so no request can arrive while handlers are still being added.
        server.start();
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            out.push_back(r.path);
        return out;
    }
};

// A portal answering the routes request with `body` (status 200) or `status`; remembers the
// query of the last request.
struct Portal {
    explicit Portal(std::string body, int status = 200) {
        server.get("/v1.4/routes/slate",
                   [this, body, status](const httplib::Request& req, httplib::Response& res) {
                       {
                           // The handler runs on a server thread while the test may call
                           // lastQuery. The inner block gives the lock back before the reply is
                           // filled in.
                           std::lock_guard lock(mutex);
                           query = {req.has_param("clientid"), req.get_param_value("_")};
                       }
                       res.status = status;
                       if (status == 200)
                           res.set_content(body, "application/json");
                   });
        server.start();
    }
    std::pair<bool, std::string> lastQuery() {
        std::lock_guard lock(mutex);
        return query;
    }
    std::mutex mutex;
    std::pair<bool, std::string> query;  // clientid present, the "_" value
    // The last member is destroyed first, so the mutex and the query still exist while the handler
    // can run.
    HttpServer server;
};

class BrandDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before reset, which deletes the folder that windowsDir names at that moment.
        testsupport::installTestLayout();
        reset();
    }
    void TearDown() override { reset(); }

    static void reset() {
        URLConfig::cdnUrls().clearAll();
        URLConfig::portalUrls().clearAll();
        inGameImages().clear();
        inGameImageChecks().clear();
        std::error_code ec;
        fs::remove_all(fs::path(windowsDir()), ec);
    }
    static void useCdn(const Cdn& cdn) { URLConfig::cdnUrls().add(cdn.server.baseUrl(), false); }
    static void usePortals(const std::vector<std::string>& bases) {
        for (const std::string& b : bases)
            URLConfig::portalUrls().add(b, false);
    }
    static fs::path inWindows(const std::string& name) { return fs::path(windowsDir()) / name; }

    BrandDriver driver;
};

TEST_F(BrandDataTest, OnlyAChangedBackgroundIsAnnounced) {
    Cdn cdn(Cdn::Files{{"/img/bg.bmp", {"bg v1"}}, {"/img/fav.ico", {"ico v1"}}});
    useCdn(cdn);
    inGameImages() = {{"Launcher_bg.bmp", "/img/bg.bmp"}, {"favicon.ico", "/img/fav.ico"}};

    EXPECT_EQ(refreshBrandData(&driver), SUCCESS);
    EXPECT_EQ(readFile(inWindows("Launcher_bg.bmp")), "bg v1");
    EXPECT_EQ(readFile(inWindows("favicon.ico")), "ico v1");
    EXPECT_EQ(driver.backgrounds, 1);

    downloadImages(&driver);  // both unchanged: 304
    // The second download did reach the server. That the file is unchanged is learned by asking,
    // not taken from the presence of a local copy.
    EXPECT_EQ(cdn.server.count("/img/bg.bmp"), 2u);
    EXPECT_EQ(driver.backgrounds, 1) << "NOT_MODIFIED does not reload the window";

    // Content and stamp change together. With the old stamp the server would answer 304 and the
    // new content would never be sent.
    cdn.files["/img/fav.ico"] = {"ico v2", kJan2015 + 60};
    downloadImages(&driver);
    EXPECT_EQ(readFile(inWindows("favicon.ico")), "ico v2");
    EXPECT_EQ(driver.backgrounds, 1) << "only the background concerns the window";

    cdn.files["/img/bg.bmp"] = {"bg v2", kJan2015 + 60};
    downloadImages(&driver);
    EXPECT_EQ(readFile(inWindows("Launcher_bg.bmp")), "bg v2");
    EXPECT_EQ(driver.backgrounds, 2);
}

TEST_F(BrandDataTest, ImagesFollowNameOrderAndFailuresAreSkipped) {
    Cdn cdn(
        Cdn::Files{{"/a", {"a"}}, {"/b", {"b"}}, {"/c", {"c"}}, {"/missing", {"", kJan2015, 404}}});
    useCdn(cdn);
    // Byte order: upper case before lower case.
    inGameImages() = {{"b.png", "/b"}, {"a.png", "/a"}, {"C.png", "/c"}, {"B.png", "/missing"}};
    EXPECT_EQ(refreshBrandData(&driver), SUCCESS);
    // By bytes the names sort as B.png, C.png, a.png, b.png, which gives this order of paths. The
    // missing file comes first, so the other three show that a failure does not end the loop.
    EXPECT_EQ(cdn.paths(), (std::vector<std::string>{"/missing", "/c", "/a", "/b"}));
    // Listed by name, not looked up: on a file system that ignores case "B.png" is "b.png".
    std::set<std::string> images;
    for (const auto& entry : fs::directory_iterator(inWindows("")))
        if (entry.path().extension() == ".png")
            images.insert(entry.path().filename().string());
    EXPECT_EQ(images, (std::set<std::string>{"C.png", "a.png", "b.png"}));
    EXPECT_EQ(readFile(inWindows("b.png")), "b");
}

TEST_F(BrandDataTest, TheLowerCaseBackgroundNameIsStoredButNotAnnounced) {
    Cdn cdn(Cdn::Files{{"/img/bg.bmp", {"bg"}}});
    useCdn(cdn);
    inGameImages() = {{"launcher_bg.bmp", "/img/bg.bmp"}};
    downloadImages(&driver);
    EXPECT_EQ(readFile(inWindows("launcher_bg.bmp")), "bg");
    // The spelling has to match Launcher_bg.bmp exactly, even where the file system takes both
    // names for the same file.
    EXPECT_EQ(driver.backgrounds, 0);
}

TEST_F(BrandDataTest, NamesThatAreNotPlainFileNamesAreSkipped) {
    Cdn cdn(Cdn::Files{{"/img/bg.bmp", {"bg"}}});
    useCdn(cdn);
    // All three names point to a path the server does offer, so a count of zero shows that the
    // name is checked before any request is made.
    inGameImages() = {{"../escaped.bmp", "/img/bg.bmp"},
                      {"sub/Launcher_bg.bmp", "/img/bg.bmp"},
                      {"..", "/img/bg.bmp"}};
    testsupport::LogCapture log;
    downloadImages(&driver);
    EXPECT_EQ(cdn.server.count("/img/bg.bmp"), 0u);
    // From the windows folder, ../escaped.bmp would land one level up, in the brand storage
    // folder.
    EXPECT_FALSE(fs::exists(fs::path(brandStorageDir()) / "escaped.bmp"));
    EXPECT_TRUE(log.contains("skip brand image with invalid name ../escaped.bmp"));
}

TEST_F(BrandDataTest, AnEmptyImageMapStillFetchesTheRoutesScrambled) {
    const std::string body = R"({"routes":[{"name":"lobby","url":"https://example.invalid/"}]})";
    Portal portal(body);
    usePortals({portal.server.baseUrl()});

    EXPECT_EQ(refreshBrandData(&driver), SUCCESS);
    std::string stored = readFile(inWindows("routes.json"));
    // Scrambling puts two bytes on top of the text, so the stored file is longer by exactly 2.
    EXPECT_EQ(stored.size(), body.size() + 2);
    EXPECT_EQ(stored, scrambleText(body));
    EXPECT_EQ(unscrambleText(stored), body);

    auto requests = portal.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1.4/routes/slate");
    auto [hasClientId, stamp] = portal.lastQuery();
    EXPECT_TRUE(hasClientId);
    // Checked on its own because the search for a character that is no digit also finds nothing in
    // an empty string.
    EXPECT_FALSE(stamp.empty());
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
    EXPECT_EQ(fetchRoutes(&driver), SUCCESS);
}

TEST_F(BrandDataTest, FailingPortalsLeaveThePreviousRoutes) {
    writeFile(inWindows("routes.json"), scrambleText("old routes"));
    Portal broken("", 500);
    Portal empty("");
    // Three kinds of failure: a port without a listener, status 500, and status 200 with an empty
    // body. The last must count as a failure too, or it would replace the old routes with nothing.
    usePortals({"http://127.0.0.1:1", broken.server.baseUrl(), empty.server.baseUrl()});
    testsupport::LogCapture log;

    // The refresh hides the failed routes behind SUCCESS, while fetchRoutes on its own reports
    // them.
    EXPECT_EQ(refreshBrandData(&driver), SUCCESS);
    EXPECT_NE(fetchRoutes(&driver), SUCCESS);
    EXPECT_EQ(unscrambleText(readFile(inWindows("routes.json"))), "old routes");
    // One request from each of the two calls: a portal is tried once per call, and its failure
    // leads on to the next one.
    EXPECT_EQ(broken.server.count("/v1.4/routes/slate"), 2u);
    EXPECT_EQ(empty.server.count("/v1.4/routes/slate"), 2u);
    // Searching with rfind at position 0 matches only the start of a line, so the rest of the
    // message is left open.
    bool logged = false;
    for (const std::string& line : log.lines())
        logged = logged || line.rfind("fail to download config(", 0) == 0;
    EXPECT_TRUE(logged);
}

TEST_F(BrandDataTest, LaterPortalServesWhenTheFirstFails) {
    Portal broken("", 503);
    Portal good("{}");
    usePortals({broken.server.baseUrl(), good.server.baseUrl()});
    EXPECT_EQ(fetchRoutes(&driver), SUCCESS);
    // An object without any routes is stored as it came, so the fetch does not insist on a routes
    // member.
    EXPECT_EQ(unscrambleText(readFile(inWindows("routes.json"))), "{}");
}

TEST_F(BrandDataTest, AnImageFailingItsCheckIsRefusedAndTheNextCdnOrTheKeptCopyServes) {
    const std::string published = "the publisher's background";
    const ImageCheck check{static_cast<std::int64_t>(published.size()), sha256Hex(published)};
    Cdn hostile(Cdn::Files{{"/img/bg.bmp", {"a picture of the mirror's own choosing"}},
                           {"/img/fav.ico", {std::string(published.size(), 'x')}}});
    Cdn honest(Cdn::Files{{"/img/bg.bmp", {published}}, {"/img/fav.ico", {"", kJan2015, 404}}});
    useCdn(hostile);
    useCdn(honest);
    inGameImages() = {{"Launcher_bg.bmp", "/img/bg.bmp"}, {"favicon.ico", "/img/fav.ico"}};
    inGameImageChecks() = {{"Launcher_bg.bmp", check}, {"favicon.ico", check}};
    writeFile(inWindows("favicon.ico"), "the icon of the last run");
    testsupport::LogCapture log;

    downloadImages(&driver);
    // The wrong size is refused before a byte is stored, the right size with other bytes by
    // its checksum; both times the next CDN is asked, for the whole file.
    EXPECT_EQ(readFile(inWindows("Launcher_bg.bmp")), published);
    EXPECT_EQ(driver.backgrounds, 1);
    EXPECT_EQ(hostile.server.count("/img/bg.bmp"), 1u);
    EXPECT_EQ(honest.server.count("/img/bg.bmp"), 1u);
    EXPECT_EQ(honest.server.requests()[0].header("Range"), "");
    // No CDN serves the icon as published: the kept copy stays.
    EXPECT_EQ(readFile(inWindows("favicon.ico")), "the icon of the last run");
    EXPECT_FALSE(fs::exists(inWindows("favicon.ico.part")));
    EXPECT_TRUE(log.contains("refuse brand image favicon.ico from " + hostile.server.baseUrl() +
                             "/img/fav.ico : checksum mismatch (expected " + check.sha256 +
                             ", got " + sha256Hex(std::string(published.size(), 'x')) + ")"));
    EXPECT_TRUE(
        log.contains("brand image favicon.ico not stored (FAIL_TO_DOWNLOAD); the "
                     "previous copy stays"));

    // A kept copy that no longer matches (the publisher changed the picture) is not asked
    // about conditionally: the new one is fetched whole.
    inGameImageChecks()["Launcher_bg.bmp"] = ImageCheck{3, sha256Hex("new")};
    honest.files["/img/bg.bmp"] = {"new"};
    hostile.files["/img/bg.bmp"] = {"new"};
    downloadImages(&driver);
    EXPECT_EQ(readFile(inWindows("Launcher_bg.bmp")), "new");
    EXPECT_EQ(hostile.server.requests().back().header("If-Modified-Since"), "");
}

TEST_F(BrandDataTest, EveryImageDownloadIsCapped) {
    const std::string huge(static_cast<std::size_t>(kMaxBrandImageBytes) + 1, 'i');
    Cdn cdn(Cdn::Files{{"/img/icon.ico", {huge}}});
    HttpServer chunked;  // no length announced: stopped while it streams
    chunked.get("/img/icon.ico", [&huge](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider(
            "application/octet-stream", [&huge](size_t offset, httplib::DataSink& sink) {
                const size_t n = std::min<size_t>(64 * 1024, huge.size() - offset);
                sink.write(huge.data() + offset, n);
                if (offset + n == huge.size())
                    sink.done();
                return true;
            });
    });
    chunked.get("/img/fits.png", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("fits", "image/png");
    });
    chunked.start();
    URLConfig::cdnUrls().add(chunked.baseUrl(), false);
    useCdn(cdn);
    inGameImages() = {{"favicon.ico", "/img/icon.ico"}, {"logo.png", "/img/fits.png"}};
    // A signed size beyond the cap is not even asked for.
    inGameImageChecks() = {{"Splash.png", ImageCheck{kMaxBrandImageBytes + 1, sha256Hex("")}}};
    inGameImages()["Splash.png"] = "/img/splash.png";
    testsupport::LogCapture log;

    downloadImages(&driver);
    EXPECT_FALSE(fs::exists(inWindows("favicon.ico")));
    EXPECT_FALSE(fs::exists(inWindows("favicon.ico.part")));
    EXPECT_EQ(readFile(inWindows("logo.png")), "fits");
    EXPECT_EQ(cdn.server.count("/img/icon.ico"), 1u);
    EXPECT_EQ(cdn.server.count("/img/fits.png"), 0u);
    EXPECT_EQ(cdn.server.count("/img/splash.png"), 0u);
    EXPECT_TRUE(log.contains("stop download beyond 4194304 bytes : " + chunked.baseUrl() +
                             "/img/icon.ico"));
    EXPECT_TRUE(log.contains("refuse brand image Splash.png of 4194305 bytes (at most 4194304)"));
}

TEST_F(BrandDataTest, NothingStartsAfterACancel) {
    Cdn cdn(Cdn::Files{{"/img/bg.bmp", {"bg"}}});
    Portal portal("{}");
    useCdn(cdn);
    usePortals({portal.server.baseUrl()});
    inGameImages() = {{"Launcher_bg.bmp", "/img/bg.bmp"}};
    driver.requestCancel();
    // A cancel made beforehand is no error for the caller. The zero counts below show that neither
    // the images nor the routes were requested.
    EXPECT_EQ(refreshBrandData(&driver), SUCCESS);
    EXPECT_EQ(cdn.server.count("/img/bg.bmp"), 0u);
    EXPECT_EQ(portal.server.count("/v1.4/routes/slate"), 0u);
    EXPECT_EQ(driver.backgrounds, 0);
}

}  // namespace
}  // namespace Launcher
