// Packages that arrive damaged or that a killed run left complete, through the built launcher:
// a mirror listed first that sends a tampered start of a patch and breaks off, a patch that
// fails its checksum on every CDN, and ".part" files as long as their items.
#include <functional>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/apply_fixtures.h"

namespace e2e {
namespace {

using testsupport::FileTree;
using testsupport::ManifestItem;
using testsupport::readFile;
using testsupport::writeFile;

const FileTree kOldGame = {{"game.bin", "the game of 1.0"}, {"data/level.txt", "level 1"}};

// Same size, other bytes.
std::string tampered(std::string bytes) {
    bytes[bytes.size() / 3] = static_cast<char>(bytes[bytes.size() / 3] ^ 0x5A);
    return bytes;
}

class CorruptedDownload : public E2eTest {
protected:
    static constexpr const char* kPatch = "/m/2.0.0/from-1.0.rtp";
    static constexpr const char* kFull = "/m/2.0.0/full.zip";

    void SetUp() override {
        E2eTest::SetUp();
        newGame_ = {{"game.bin", testsupport::randomBytes(400000, 31)},
                    {"data/level.txt", "level 2"}};
        patch_ = testsupport::patchPackage(kOldGame, newGame_);
        full_ = testsupport::zipPackage(newGame_);
        release_.appGame.version = "2.0.0";
        release_.appGame.full = ManifestItem::of("full.zip", full_, "zip");
        release_.appGame.from["1.0"] = ManifestItem::of("from-1.0.rtp", patch_, "rtp");
    }

    // A mirror listed before the release's CDN: it offers the release's manifests and full
    // package, and its patch as `patchHandler` serves it.
    void addMirror(testsupport::HttpServer::Handler patchHandler) {
        cdnPrefixes_ = {"/mirror", "/cdn"};
        for (const testsupport::Manifest* m :
             {&release_.launcher, &release_.appLoader, &release_.appGame}) {
            const std::string json = m->json();
            server_.get("/mirror/m/" + m->name + ".json", [json](auto&, httplib::Response& res) {
                res.set_content(json, "application/json");
            });
        }
        server_.get(std::string("/mirror") + kFull, [this](auto&, httplib::Response& res) {
            res.set_content(full_, "application/octet-stream");
        });
        server_.get(std::string("/mirror") + kPatch, std::move(patchHandler));
    }
    // The launcher installed with the game at 1.0.
    void installOldGame() {
        install(launcherDir_);
        testsupport::writeTree(launcherDir_ / "Game", kOldGame);
        writeFile(launcherDir_ / "Game" / "app_game_version.json",
                  R"({"update":{"name":"app_game","version":"1.0"}})");
    }
    FileTree installedGame() const {
        FileTree tree = testsupport::readTree(launcherDir_ / "Game");
        tree.erase("app_game_version.json");
        return tree;
    }
    std::string gameRecord() const {
        return readFile(launcherDir_ / "Game" / "app_game_version.json");
    }
    fs::path tmpDir() const { return dataHome_ / ".cvtmp" / "CORVCOM"; }
    // The Range headers of the requests for `path`, in order ("" for a whole file).
    std::vector<std::string> ranges(const std::string& path) const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests())
            if (r.path == path)
                out.push_back(r.header("Range"));
        return out;
    }
    // Serves the release on "/cdn" (its patch as `cdnPatch`), installs the game at 1.0, calls
    // `prepare` and runs the launcher, which must end with the game updated and the app loader
    // started.
    void runExpectingUpdate(const std::string& cdnPatch,
                            const std::function<void()>& prepare = {}) {
        release_.packages[kPatch] = cdnPatch;
        release_.packages[kFull] = full_;
        startServer();
        installOldGame();
        if (prepare)
            prepare();
        const RunResult run = this->run(launcherDir_ / "launcher.exe");
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.stderrText, "");
        EXPECT_EQ(installedGame(), newGame_);
        EXPECT_NE(gameRecord().find("\"2.0.0\""), std::string::npos) << gameRecord();
        EXPECT_EQ(waitForRecords(1).size(), 1u) << "the app loader started";
    }

    FileTree newGame_;
    std::string patch_, full_;
};

// The mirror's bytes are not continued by the next CDN's: the joined file fails its checksum,
// and the next CDN is asked for the whole patch.
TEST_F(CorruptedDownload, ATamperedStartOfAPatchFromTheMirrorIsFetchedAgainWhole) {
    const std::string bad = tampered(patch_);
    addMirror([bad](auto&, httplib::Response& res) {
        res.set_content_provider(bad.size(), "application/octet-stream",
                                 [bad](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset == 0)
                                         sink.write(bad.data(), bad.size() / 2);
                                     return false;  // the connection breaks
                                 });
    });
    runExpectingUpdate(patch_);
    const std::vector<std::string> next = ranges(std::string("/cdn") + kPatch);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0].rfind("bytes=", 0), 0u) << "the mirror's start was continued first";
    EXPECT_NE(next[0], "bytes=0-");
    EXPECT_EQ(next[1], "") << "then fetched whole";
    EXPECT_EQ(server_.count(std::string("/mirror") + kFull), 0u) << "no full package";
    EXPECT_EQ(server_.count(std::string("/cdn") + kFull), 0u);
    const std::string log = logOf(launcherDir_);
    EXPECT_NE(log.find("checksum mismatch"), std::string::npos);
    EXPECT_NE(log.find("download again whole : " + server_.baseUrl() + "/cdn" + kPatch),
              std::string::npos);
    EXPECT_EQ(log.find("try to full update"), std::string::npos);
}

// No CDN has an intact patch: the full package replaces it, as for a patch that does not apply.
TEST_F(CorruptedDownload, APatchThatFailsItsChecksumOnEveryCdnGivesWayToTheFullPackage) {
    const std::string bad = tampered(patch_);
    addMirror(
        [bad](auto&, httplib::Response& res) { res.set_content(bad, "application/octet-stream"); });
    runExpectingUpdate(bad);
    EXPECT_EQ(ranges(std::string("/mirror") + kPatch), std::vector<std::string>{""});
    EXPECT_EQ(ranges(std::string("/cdn") + kPatch), std::vector<std::string>{""})
        << "the next CDN is asked for the whole patch, not for the rest of the mirror's";
    EXPECT_EQ(server_.count(std::string("/mirror") + kFull), 1u);
    EXPECT_NE(logOf(launcherDir_).find("Update(app_game) try to full update"), std::string::npos);
    EXPECT_FALSE(fs::exists(tmpDir() / "from-1.0.rtp.part"));
}

// A run killed after the last byte of a download leaves its ".part" as long as the item: the
// next run judges it as it is, for a patch of the app loader as for the game's, and never
// asks for a range after its end.
TEST_F(CorruptedDownload, PartFilesAsLongAsTheirItemsAreTakenOrFetchedAgain) {
    const std::string stub = readFile(E2E_ROVIV_STUB);
    const FileTree oldLoader = {{"ROviv.exe", stub}};
    const FileTree newLoader = {{"ROviv.exe", stub}, {"loader.txt", "the loader of 1.1.0"}};
    const std::string loaderPatch = testsupport::patchPackage(oldLoader, newLoader);
    release_.appLoader.version = "1.1.0";
    release_.appLoader.from["1.0.0"] = ManifestItem::of("loader.rtp", loaderPatch, "rtp");
    release_.packages["/m/1.1.0/loader.rtp"] = loaderPatch;
    runExpectingUpdate(patch_, [&] {
        writeFile(launcherDir_ / "storage" / "app_loader_version.json",
                  R"({"update":{"name":"app_loader","version":"1.0.0"}})");
        fs::create_directories(tmpDir());
        writeFile(tmpDir() / "loader.rtp.part", loaderPatch);         // intact
        writeFile(tmpDir() / "from-1.0.rtp.part", tampered(patch_));  // other bytes
    });
    EXPECT_EQ(readFile(launcherDir_ / "Loader" / "loader.txt"), "the loader of 1.1.0");
    EXPECT_NE(readFile(launcherDir_ / "storage" / "app_loader_version.json").find("1.1.0"),
              std::string::npos);
    EXPECT_EQ(server_.count("/cdn/m/1.1.0/loader.rtp"), 0u) << "taken as it is";
    EXPECT_EQ(ranges(std::string("/cdn") + kPatch), std::vector<std::string>{""})
        << "discarded and fetched whole";
    EXPECT_EQ(server_.count(std::string("/cdn") + kFull), 0u);
}

}  // namespace
}  // namespace e2e
