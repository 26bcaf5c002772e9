/*
 * Checks a download that keeps a ".cache" file beside its destination and uses the stored time to
 * ask the server whether the file has changed. Each test prepares the destination and cache files,
 * points the CDN list at a local server and calls fetch(). It then compares the result code, the
 * files on disk and the If-Modified-Since header that the server received. New content passes
 * through a ".part" file, whose presence afterwards is checked too.
 */
#include <filesystem>
#include <string>

#include "net/cache_header.h"
#include "net/download.h"
#include "net/http_date.h"
#include "tests/net/download_files.h"
#include "tests/net/net_fixture.h"
#include "tests/support/temp_dir.h"

namespace Launcher {
namespace {

using testsupport::HttpServer;
using testsupport::readFile;
using testsupport::writeFile;
namespace fs = std::filesystem;

// Seconds since the Unix epoch for Thu, 01 Jan 2015 00:00:00 GMT, the date the header checks spell
// out.
constexpr std::int64_t kJan2015 = 1420070400;
// 31 days of 86400 seconds later, which gives 1 February 2015, a time that differs from the cached
// one.
constexpr std::int64_t kFeb2015 = kJan2015 + 31 * 86400;

// Produces the bytes expected in a cache file, with the other header fields left at their
// defaults.
std::string cacheFile(std::int64_t lastModified, const std::string& path) {
    CacheHeader h;
    h.lastModified = lastModified;
    h.path = path;
    return serializeCacheHeader(h);
}

// A CDN file with a modification time that answers conditional requests as nginx does.
struct ImageServer {
    explicit ImageServer(std::string content, std::int64_t lastModified = kJan2015)
        : content(std::move(content)), lastModified(lastModified) {
        server.get("/img/logo.png", [this](const httplib::Request& req, httplib::Response& res) {
            // The constructor's parameters have the same names as the members, so this-> is needed
            // to reach the members. A time of 0 means that no Last-Modified is sent and the full
            // file is served each time.
            if (this->lastModified > 0) {
                std::string stamp = httpDate(this->lastModified);
                // Compares the date text for equality, not for order, so a cached time that
                // differs in either direction gets the full file.
                if (req.get_header_value("If-Modified-Since") == stamp) {
                    res.status = 304;
                    return;
                }
                res.set_header("Last-Modified", stamp);
            }
            res.set_content(this->content, "image/png");
        });
        server.start();
    }
    HttpServer server;
    std::string content;
    std::int64_t lastModified;
};

class DownloadCachedTest : public nettest::NetTest {
protected:
    RESULT_CODE fetch(const char* path = "/img/logo.png") {
        // The temporary wide string lives until the call has returned, so the pointer stays valid
        // throughout the download.
        return downloadCached(path, dest.wstring().c_str(), &driver);
    }
    std::string sentCondition(const HttpServer& server) {
        auto requests = server.requests();
        return requests.empty() ? "<none>" : requests.back().header("If-Modified-Since");
    }

    testsupport::TempDir dir;
    fs::path dest = dir.path() / "brand" / "logo.png";  // the parent does not exist yet
    // Built from dest, as dest is from dir, so these members must stay declared in this order.
    fs::path cache = dest.string() + ".cache";
    fs::path part = dest.string() + ".part";
};

// Without a cache file the request is unconditional. The stored time is the server's
// Last-Modified, and the missing parent folder is created along the way.
TEST_F(DownloadCachedTest, FirstDownloadStoresTheServerTime) {
    ImageServer cdn("png v1");
    useCdn({cdn.server.baseUrl()});
    EXPECT_EQ(fetch(), SUCCESS);
    EXPECT_EQ(readFile(dest), "png v1");
    EXPECT_EQ(readFile(cache), cacheFile(kJan2015, "/img/logo.png"));
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(sentCondition(cdn.server), "");
}

TEST_F(DownloadCachedTest, UnchangedFileKeepsEverything) {
    ImageServer cdn("png v1");
    useCdn({cdn.server.baseUrl()});
    ASSERT_EQ(fetch(), SUCCESS);

    // The second call sends the time stored by the first, and the server answers 304. Destination
    // and cache stay as they were, and an empty ".part" remains.
    EXPECT_EQ(fetch(), NOT_MODIFIED);
    EXPECT_EQ(sentCondition(cdn.server), "Thu, 01 Jan 2015 00:00:00 GMT");
    EXPECT_EQ(readFile(dest), "png v1");
    EXPECT_EQ(readFile(cache), cacheFile(kJan2015, "/img/logo.png"));
    EXPECT_TRUE(fs::exists(part));
    EXPECT_EQ(fs::file_size(part), 0u);
    EXPECT_TRUE(logs().contains("already newest url  : " + cdn.server.baseUrl() + "/img/logo.png"));
    EXPECT_TRUE(events().empty());
}

TEST_F(DownloadCachedTest, ChangedFileReplacesTheOldOneAndItsTime) {
    // The server is a month ahead of the cached time, so the condition is sent but does not match,
    // and the full file comes back.
    ImageServer cdn("png v2", kFeb2015);
    useCdn({cdn.server.baseUrl()});
    fs::create_directories(dest.parent_path());
    writeFile(dest, "png v1");
    std::string oldCache = cacheFile(kJan2015, "/img/logo.png");
    oldCache[4] = 7;  // reserved bytes are kept as read
    writeFile(cache, oldCache);

    EXPECT_EQ(fetch(), SUCCESS);
    EXPECT_EQ(sentCondition(cdn.server), "Thu, 01 Jan 2015 00:00:00 GMT");
    EXPECT_EQ(readFile(dest), "png v2");
    std::string expected = cacheFile(kFeb2015, "/img/logo.png");
    expected[4] = 7;
    EXPECT_EQ(readFile(cache), expected);
}

// An answer without a time leaves nothing to ask about later, so the old cache must go. If it
// stayed, the next request would send the January time for content that no longer belongs to it.
TEST_F(DownloadCachedTest, NoLastModifiedRemovesTheCache) {
    ImageServer cdn("png v2", 0);
    useCdn({cdn.server.baseUrl()});
    fs::create_directories(dest.parent_path());
    writeFile(dest, "png v1");
    writeFile(cache, cacheFile(kJan2015, "/img/logo.png"));

    EXPECT_EQ(fetch(), SUCCESS);
    EXPECT_EQ(readFile(dest), "png v2");
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_EQ(fetch(), SUCCESS);
    EXPECT_EQ(sentCondition(cdn.server), "");
}

// When the request is conditional: the ".cache" must belong to this path and this file.
TEST_F(DownloadCachedTest, CacheAppliesOnlyToItsPathAndAnExistingFile) {
    // Each case ends with the new file and a new cache; what differs is the condition sent. The
    // path is compared without regard to case, and the rewritten cache then holds the path as
    // requested. A missing destination, a damaged magic or version, or a time of 0 each make the
    // request unconditional.
    struct Case {
        const char* situation;
        std::string cacheBytes;
        bool destinationExists;
        std::string condition;
    } cases[] = {
        {"same path", cacheFile(kJan2015, "/img/logo.png"), true, "Thu, 01 Jan 2015 00:00:00 GMT"},
        {"path in other case", cacheFile(kJan2015, "/IMG/Logo.PNG"), true,
         "Thu, 01 Jan 2015 00:00:00 GMT"},
        {"other path", cacheFile(kJan2015, "/img/other.png"), true, ""},
        {"destination deleted", cacheFile(kJan2015, "/img/logo.png"), false, ""},
        {"bad magic", "\x01\x02" + cacheFile(kJan2015, "/img/logo.png").substr(2), true, ""},
        {"bad version", cacheFile(kJan2015, "/img/logo.png").replace(2, 1, "\x02"), true, ""},
        {"no time", cacheFile(0, "/img/logo.png"), true, ""},
    };
    for (const Case& c : cases) {
        // A new server per case, so the last recorded request belongs to this case.
        ImageServer cdn("png v2", kFeb2015);
        useCdn({cdn.server.baseUrl()});
        // Clears what the previous case downloaded; otherwise "destination deleted" would still
        // find a file.
        fs::remove_all(dest.parent_path());
        fs::create_directories(dest.parent_path());
        if (c.destinationExists)
            writeFile(dest, "png v1");
        writeFile(cache, c.cacheBytes);

        EXPECT_EQ(fetch(), SUCCESS) << c.situation;
        EXPECT_EQ(sentCondition(cdn.server), c.condition) << c.situation;
        EXPECT_EQ(readFile(dest), "png v2") << c.situation;
        EXPECT_EQ(readFile(cache), cacheFile(kFeb2015, "/img/logo.png")) << c.situation;
    }
}

// The 404 of the first base moves the download on to the second, and the count shows that the
// failed base was asked just once.
TEST_F(DownloadCachedTest, FallsBackToTheNextBaseAndCleansUp) {
    HttpServer broken;
    broken.get("/img/logo.png", [](auto&, auto& res) {
        res.status = 404;
        res.set_content("<html>no</html>", "text/html");
    });
    broken.start();
    ImageServer cdn("png v1");
    useCdn({broken.baseUrl(), cdn.server.baseUrl()});

    EXPECT_EQ(fetch(), SUCCESS);
    EXPECT_EQ(broken.count("/img/logo.png"), 1u);
    EXPECT_EQ(readFile(dest), "png v1");
    EXPECT_FALSE(fs::exists(part));

    // Every base failing: the old file stays, the ".part" goes.
    useCdn({broken.baseUrl()});
    EXPECT_EQ(fetch(), FAIL_TO_DOWNLOAD);
    EXPECT_EQ(readFile(dest), "png v1");
    EXPECT_FALSE(fs::exists(part));
}

// The placeholder is filled in for the request, here with "win", while the cache stores the path
// as the caller passed it. Later calls compare against that same unexpanded form.
TEST_F(DownloadCachedTest, UrlIsExpandedButTheCacheKeepsTheTemplate) {
    HttpServer server;
    server.get("/img/win/logo.png", [](auto&, auto& res) {
        res.set_header("Last-Modified", "Thu, 01 Jan 2015 00:00:00 GMT");
        res.set_content("png", "image/png");
    });
    server.start();
    useCdn({server.baseUrl()});
    EXPECT_EQ(fetch("/img/{{os}}/logo.png"), SUCCESS);
    EXPECT_EQ(readFile(cache), cacheFile(kJan2015, "/img/{{os}}/logo.png"));
}

// The only base is unreachable and no failure event may appear, so arguments have to be rejected
// before a request is made. Null and empty paths are refused, as are a null destination and "a/b".
TEST_F(DownloadCachedTest, BadArgumentsTryNothing) {
    useCdn({nettest::unreachableUrl()});
    EXPECT_EQ(downloadCached(nullptr, dest.wstring().c_str(), &driver), INVALID_PARAM);
    EXPECT_EQ(downloadCached("", dest.wstring().c_str(), &driver), INVALID_PARAM);
    EXPECT_EQ(downloadCached("/img/logo.png", nullptr, &driver), INVALID_PARAM);
    EXPECT_EQ(downloadCached("/img/logo.png", L"a/b", &driver), INVALID_PARAM);
    EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace Launcher
