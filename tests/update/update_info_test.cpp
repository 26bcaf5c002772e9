// Remote manifests: the format as read, the fetch over the CDN list, one item's download.
#include "update/update_info.h"

#include "tests/update/update_fixture.h"

namespace updatetest {
namespace {

using namespace Launcher;
using testsupport::CdnServer;
using testsupport::readFile;
using testsupport::writeFile;

// Checks how a remote manifest is read, how it is fetched over the CDN list and how one package
// item is downloaded. The manifest tests hand JSON text to load() or parseRemote() on a shared
// `info`, then compare the fields and the queued telemetry events; the loadRemote() tests go
// through loopback servers instead. The download tests share one server and one item, and look at
// the files left in the temporary directory and at the requests the server saw. The base fixture
// gives every test its own installation, with an empty CDN list and event queue.
class Manifests : public UpdateTest {
protected:
    // Loads `json` as the manifest fetched from "/cdn/m/dir/CORVCOM/launcher.json?_=1".
    RESULT_CODE load(const std::string& json) {
        // Table tests call load() once per case on the same object, so it is cleared first;
        // otherwise a field left from one case could satisfy the next.
        info.clear();
        // Set after clear(), this is what {{currentPath}} expands to: the manifest's directory
        // without its file name.
        info.currentPath = "/m/dir/CORVCOM";
        rapidjson::Document doc;
        // The parse result is not looked at because the texts given to load() are well-formed
        // JSON; malformed text goes through parseRemote() below.
        doc.Parse(json.c_str());
        return info.loadDocument(doc);
    }
    CUpdateINFO info;
};

TEST_F(Manifests, BasePathExpandsItsTokens) {
    struct Case {
        const char* path;
        const char* fullUrl;
    };
    // The base path and the file name are joined by exactly one slash, however many the path ends
    // with, and an empty path adds none. {{version}} is the document's own "1.2", while
    // {{clientId}} comes from the fixture's configuration.
    const Case cases[] = {
        {"{{currentPath}}/sub", "/m/dir/CORVCOM/sub/full.zip"},
        {"/files/{{version}}", "/files/1.2/full.zip"},
        {"/files/{{version}}//", "/files/1.2/full.zip"},
        {"/{{clientId}}/{{os}}", "/CORVCOM/win/full.zip"},
        {"", "full.zip"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(load(std::string(R"({"update":{"name":"launcher","version":"1.2","path":")") +
                       c.path + R"(","full":{"file":"full.zip"}}})"),
                  SUCCESS);
        EXPECT_EQ(info.full.url, c.fullUrl) << c.path;
    }
}

TEST_F(Manifests, ItemsAreReadWithTheirSizeTypeAndChecksum) {
    struct Case {
        const char* item;
        std::int64_t size;
        int type;
        const char* checksum;
    };
    // The second size is 5 GiB, which does not fit in 32 bits. A size that is a string, a fraction
    // or negative reads as 0, the value for an unknown size. Type is 0 for "rtp" in either letter
    // case and 1 for the rest: "zip", the unknown "tar" and no type at all.
    const Case cases[] = {
        {R"({"file":"a","size":1234,"type":"rtp","checksum":"abc"})", 1234, 0, "abc"},
        {R"({"file":"a","size":5368709120,"type":"RTP"})", 5368709120, 0, ""},
        {R"({"file":"a","size":"1234","type":"zip"})", 0, 1, ""},
        {R"({"file":"a","size":12.5,"type":"tar"})", 0, 1, ""},
        {R"({"file":"a","size":-5})", 0, 1, ""},
        {R"({"file":"a","checksum":7})", 0, 1, ""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(load(std::string(R"({"update":{"name":"launcher","full":)") + c.item + "}}"),
                  SUCCESS);
        EXPECT_EQ(info.full.url, "a") << c.item;
        EXPECT_EQ(info.full.size, c.size) << c.item;
        EXPECT_EQ(info.full.type, c.type) << c.item;
        EXPECT_EQ(info.full.checksum, c.checksum) << c.item;
    }
}

TEST_F(Manifests, PatchesAreKeyedByTheExactInstalledVersion) {
    ASSERT_EQ(load(R"({"update":{"name":"app_game","version":"2.0","path":"/p",
        "from":{"1.0":{"file":"a.rtp","type":"rtp"},"1.1":"not an object","1.2 ":{"file":"b"}},
        "arch":"x86"}})"),
              SUCCESS);
    EXPECT_EQ(info.version, "2.0");
    EXPECT_EQ(info.arch, "x86");
    EXPECT_EQ(info.from.size(), 2u) << "members that are not objects are skipped";
    ASSERT_NE(info.patchFrom("1.0"), nullptr);
    EXPECT_EQ(info.patchFrom("1.0")->url, "/p/a.rtp");
    EXPECT_EQ(info.patchFrom("1.2"), nullptr) << "a trailing blank makes another key";
    EXPECT_NE(info.patchFrom("1.2 "), nullptr);
    // An empty installed version matches no patch.
    EXPECT_EQ(info.patchFrom(""), nullptr);
    EXPECT_EQ(info.full.url, "") << "without a full item the package stays empty";
    EXPECT_EQ(info.full.type, CUpdateINFO::kTypeZip);
}

TEST_F(Manifests, OversizedBasePathsAndPatchListsAreBounded) {
    // The path repeats the manifest's own version: expanded it would exceed the cap.
    std::string path;
    // The 200 tokens take 2200 characters as written but 4000 once each becomes the 20-character
    // version, so the expanded length has to be bounded too.
    for (int i = 0; i < 200; ++i)
        path += "{{version}}";
    const std::string version(20, 'v');
    EXPECT_EQ(load(R"({"update":{"name":"launcher","version":")" + version + R"(","path":")" +
                   path + R"(","full":{"file":"f.zip"}}})"),
              INVALID_FORMAT);
    // Right at the cap it is accepted.
    const std::string atCap(kMaxManifestBasePath - 1, 'p');
    ASSERT_EQ(load(R"({"update":{"name":"launcher","version":"1","path":")" + atCap +
                   R"(","full":{"file":"f.zip"}}})"),
              SUCCESS);
    // This URL is longer than kMaxManifestBasePath, so the cap applies to the base path alone and
    // not to the joined result.
    EXPECT_EQ(info.full.url, atCap + "/f.zip");

    std::string from;
    // The keys v0, v1 and so on are distinct, so the count below comes from the cap and not from
    // duplicates. Surplus patches are dropped and the document still loads, unlike one with an
    // oversized path.
    for (std::size_t i = 0; i < kMaxPatchSources + 10; ++i)
        from += (i ? "," : "") + std::string("\"v") + std::to_string(i) + R"(":{"file":"p"})";
    ASSERT_EQ(load(R"({"update":{"name":"launcher","version":"2","from":{)" + from + "}}}"),
              SUCCESS);
    EXPECT_EQ(info.from.size(), kMaxPatchSources);
}

TEST_F(Manifests, DocumentsWithoutAnUpdateObjectAreInvalid) {
    // No update member, an update that is not an object, and a root that is not an object.
    for (const char* json : {"{}", R"({"update":"1.0"})", "[1]"})
        EXPECT_EQ(load(json), INVALID_FORMAT) << json;
}

TEST_F(Manifests, ParseRemoteJudgesAndReportsADocument) {
    struct Case {
        const char* body;
        RESULT_CODE result;
        const char* event;
    };
    // The name is compared without regard to case, and a missing name counts as a mismatch. Text
    // that is not JSON and JSON without an update object give different results but share one
    // event name.
    const Case cases[] = {
        {R"({"update":{"name":"APP_GAME","version":"3"}})", SUCCESS, nullptr},
        {"{}", INVALID_FORMAT, "loadRemote.parseError"},
        {"not json", FAIL_TO_PARSE_JSON, "loadRemote.parseError"},
        {R"({"update":{"name":"app_loader","version":"3"}})", MISMATCH_VERSION_NAME,
         "loadRemote.version_name_mismatch"},
        {R"({"update":{"version":"3"}})", MISMATCH_VERSION_NAME,
         "loadRemote.version_name_mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(info.parseRemote(app_game, c.body, "http://cdn/x.json"), c.result);
        // Taking the events empties the queue, so each case sees only its own.
        auto events = testsupport::takeQueuedEvents();
        if (!c.event) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].logClass, "error");
        EXPECT_EQ(events[0].logName, c.event);
        EXPECT_EQ(events[0].get("s@update_type"), "app_game");
        EXPECT_EQ(events[0].get("s@fullURL"), "http://cdn/x.json");
        // A mismatch event carries both names and no body; the other failures carry the result's
        // name and the body as received.
        if (c.result == MISMATCH_VERSION_NAME) {
            EXPECT_EQ(events[0].keys(), (std::vector<std::string>{
                                            "s@update_type", "s@update_type.remote", "s@fullURL"}));
            EXPECT_EQ(events[0].get("s@update_type.remote"), info.name);
        } else {
            EXPECT_EQ(events[0].get("s@ret"), ResultCodeName(c.result));
            EXPECT_EQ(events[0].get("s@content"), c.body);
        }
    }
}

// A rejected document lets the next endpoint be tried, and nothing of it stays.
TEST_F(Manifests, RejectedDocumentMovesToTheNextEndpoint) {
    CdnServer first, second, third;
    first.put(servedManifest(app_game), "{}");
    second.put(servedManifest(app_game), R"({"update":{"name":"launcher","version":"9",
        "path":"/wrong","full":{"file":"launcher.zip"},"from":{"1.0":{"file":"l.rtp"}}}})");
    third.put(servedManifest(app_game), R"({"update":{"name":"app_game","version":"2.0"}})");
    for (CdnServer* s : {&first, &second, &third})
        s->start();
    useCdn({first.baseUrl(), second.baseUrl(), third.baseUrl()});

    CUpdateINFO remote;
    EXPECT_EQ(remote.loadRemote(URLConfig::cdnUrls(), app_game, nullptr), SUCCESS);
    EXPECT_EQ(remote.version, "2.0");
    EXPECT_EQ(remote.currentPath, "/m/app_game");
    EXPECT_TRUE(remote.from.empty()) << "the rejected document's patches are gone";
    EXPECT_EQ(remote.full.url, "") << "and its package";
    EXPECT_EQ(remote.arch, "");
    auto events = testsupport::takeQueuedEvents();
    EXPECT_EQ(testsupport::eventsNamed(events, "loadRemote.parseError").size(), 1u);
    EXPECT_EQ(testsupport::eventsNamed(events, "loadRemote.version_name_mismatch").size(), 1u);
}

TEST_F(Manifests, LoadRemoteFailures) {
    CUpdateINFO remote;
    UpdateJSONs::instance().path(app_game).clear();
    EXPECT_EQ(remote.loadRemote(URLConfig::cdnUrls(), app_game, nullptr), INVALID_PARAM_TARGET)
        << "no manifest path";
    EXPECT_EQ(remote.loadRemote(URLConfig::cdnUrls(), none, nullptr), INVALID_PARAM_TARGET);

    CdnServer server;
    server.handle(servedManifest(app_loader), [](auto&, httplib::Response& res) {
        res.status = 404;
        res.set_content(R"({"update":{"name":"app_loader"}})", "application/json");
    });
    server.start();
    useCdn({server.baseUrl()});
    EXPECT_EQ(remote.loadRemote(URLConfig::cdnUrls(), app_loader, nullptr),
              FAIL_TO_DOWNLOAD_CONFIG);
}

class ItemDownload : public UpdateTest {
protected:
    void SetUp() override {
        // Must come first: it empties the CDN list that useCdn() fills below and sets the layout
        // that tmp() depends on.
        UpdateTest::SetUp();
        body = testsupport::randomBytes(5000, 3);
        server.put("/cdn/pkg.zip", body);
        server.start();
        useCdn({server.baseUrl()});
        item.url = "/pkg.zip";
        // Must equal the body's length, since a download of another size is refused.
        item.size = 5000;
        dest = tmp() / "pkg.zip";
    }
    CdnServer server;
    CUpdateINFO::Item item;
    std::string body;
    fs::path dest;
};

TEST_F(ItemDownload, FinishedPartFileTakesTheDestinationName) {
    EXPECT_EQ(item.download(dest.wstring(), false, &driver), SUCCESS);
    EXPECT_EQ(readFile(dest), body);
    EXPECT_FALSE(fs::exists(dest.string() + ".part"));
}

TEST_F(ItemDownload, ResumeContinuesThePartFileOrTakesACompleteFile) {
    // With 1200 of the 5000 bytes present, only the remaining 3800 are requested.
    writeFile(dest.string() + ".part", body.substr(0, 1200));
    EXPECT_EQ(item.download(dest.wstring(), true, &driver), SUCCESS);
    EXPECT_EQ(readFile(dest), body);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("Range"), "bytes=1200-");

    EXPECT_EQ(item.download(dest.wstring(), true, &driver), SUCCESS);
    EXPECT_EQ(server.requests().size(), 1u) << "the complete file is taken as it is";
    item.size = 0;
    EXPECT_EQ(item.download(dest.wstring(), true, &driver), SUCCESS);
    EXPECT_EQ(server.requests().size(), 1u) << "any non-empty file when the size is unknown";
    item.size = 4999;
    // The finished file has 5000 bytes, so at an expected 4999 it is not taken as complete. The
    // empty part file offers nothing to continue, and the one new request brings 5000 bytes again,
    // hence the mismatch.
    writeFile(dest.string() + ".part", "");
    EXPECT_EQ(item.download(dest.wstring(), true, &driver), MISMATCH_FILE_SIZE);
    EXPECT_EQ(server.requests().size(), 2u) << "a file of another size is fetched";
}

// A ".part" file as long as the item (a run killed after its last byte) has nothing left to
// resume: it is judged as it is, and a range after its end is never asked for.
TEST_F(ItemDownload, APartFileAsLongAsTheItemIsJudgedAsItIs) {
    std::string tampered = body;
    tampered[100] ^= 0x11;
    const struct Case {
        const char* what;
        std::string part, checksum;
        std::vector<std::string> ranges;
    } cases[] = {
        {"the item, no checksum", body, "", {}},
        {"the item, matching its checksum", body, testsupport::sha256Hex(body), {}},
        {"other bytes than its checksum", tampered, testsupport::sha256Hex(body), {""}},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dest);
        writeFile(dest.string() + ".part", c.part);
        item.checksum = c.checksum;
        EXPECT_EQ(item.download(dest.wstring(), true, &driver), SUCCESS);
        EXPECT_EQ(readFile(dest), body);
        EXPECT_FALSE(fs::exists(dest.string() + ".part"));
        std::vector<std::string> ranges;
        const auto requests = server.requests();
        for (size_t i = seen; i < requests.size(); ++i)
            ranges.push_back(requests[i].header("Range"));
        seen = requests.size();
        EXPECT_EQ(ranges, c.ranges);
    }
}

TEST_F(ItemDownload, FailedTransferKeepsThePartFile) {
    item.url = "/missing.zip";
    writeFile(dest.string() + ".part", "partial");
    CdnServer gone;
    gone.handle("/cdn/missing.zip", [](auto&, httplib::Response& res) { res.status = 503; });
    gone.start();
    useCdn({gone.baseUrl()});
    EXPECT_EQ(item.download(dest.wstring(), true, &driver), FAIL_TO_DOWNLOAD);
    // An error response neither truncates the part file nor adds its body to it, so a later run
    // can continue from byte 7.
    EXPECT_EQ(readFile(dest.string() + ".part"), "partial");
    EXPECT_FALSE(fs::exists(dest));

    // A part file that cannot be opened for writing is a local fault and has its own result,
    // distinct from a failed transfer. TearDown removes the injected fault.
    platform::seam::injectFault({platform::seam::Call::openWrite, L".part"});
    EXPECT_EQ(item.download(dest.wstring(), true, &driver), FAIL_TO_OPEN_FILE);
}

}  // namespace
}  // namespace updatetest
