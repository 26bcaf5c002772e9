// The checksum of a package is judged by the digest of the bytes its download wrote, also when
// the download was resumed or continued on another CDN. That the package is not read again is
// shown through the platform's test double: every read-open of the package fails, while the
// patch library (which opens the package itself) still applies it.
#include "update/checksum.h"

#include "tests/update/update_fixture.h"

namespace updatetest {
namespace {

using namespace Launcher;
using testsupport::CdnServer;
using testsupport::Manifest;
using testsupport::ManifestItem;

const FileTree kOldGame = {{"game.bin", "old game"}};

class StreamedChecksum : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        newGame = {{"game.bin", testsupport::randomBytes(300000, 21)}, {"data/b.txt", "B"}};
        patch = testsupport::patchPackage(kOldGame, newGame);
    }
    // The game at 2.0 with a patch from 1.0 (installed here) whose manifest item carries
    // `checksum`.
    void patchRelease(CdnServer& server, const std::string& checksum) {
        install(app_game, "1.0", kOldGame);
        Manifest m{"app_game", "2.0"};
        m.from["1.0"] = ManifestItem::of("from-1.0.rtp", patch, "rtp");
        m.from["1.0"].checksum = checksum;
        server.put(servedManifest(app_game), m.json());
    }
    // From here on every read-open of the patch (or of its ".part" file) fails.
    static void packageUnreadable() {
        platform::seam::injectFault({platform::seam::Call::openRead, L"from-1.0.rtp"});
    }
    RESULT_CODE run(const std::vector<CdnServer*>& servers) {
        std::vector<std::string> bases;
        for (CdnServer* server : servers) {
            server->start();
            bases.push_back(server->baseUrl());
        }
        useCdn(bases);
        _UpdateLoader::Async& loader = _UpdateLoader::Async::instance(app_game);
        loader.run = &driver;
        loader.start();
        return Update(app_game, &driver);
    }
    static std::vector<std::string> ranges(const CdnServer& server, const std::string& path) {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) {
            if (r.path == path)
                out.push_back(r.header("Range"));
        }
        return out;
    }
    std::string patchPath() const { return servedItem(app_game, "2.0", "from-1.0.rtp"); }

    FileTree newGame;
    std::string patch;
};

TEST_F(StreamedChecksum, TheDownloadedBytesDecideWithoutThePackageBeingReadAgain) {
    const struct Case {
        const char* what;
        bool matching;
        RESULT_CODE expected;
    } cases[] = {
        {"the package's checksum", true, SUCCESS},
        // Refused, and this release has no full package to fall back to.
        {"another package's checksum", false, INVALID_ITEM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshInstallation();
        CdnServer cdn;
        const std::string other = testsupport::sha256Hex("another package");
        patchRelease(cdn, c.matching ? testsupport::sha256Hex(patch) : other);
        cdn.put(patchPath(), patch);
        packageUnreadable();
        testsupport::LogCapture log;

        EXPECT_EQ(run({&cdn}), c.expected);
        EXPECT_EQ(filesOf(app_game), c.matching ? newGame : kOldGame);
        EXPECT_FALSE(fs::exists(tmp() / "from-1.0.rtp")) << "the package is not kept";
        EXPECT_FALSE(fs::exists(tmp() / "from-1.0.rtp.part"));
        if (!c.matching) {
            // The digest of what arrived, not "(unreadable)": the file was not read.
            EXPECT_TRUE(log.contains("checksum mismatch " + (tmp() / "from-1.0.rtp.part").string() +
                                     " : expected " + other + ", got " +
                                     testsupport::sha256Hex(patch)));
        }
    }
    // The double does refuse a read of the package: a check that read it would fail.
    testsupport::writeFile(tmp() / "from-1.0.rtp", patch);
    EXPECT_EQ(verifyChecksum((tmp() / "from-1.0.rtp").wstring(), testsupport::sha256Hex(patch)),
              INVALID_FILE);
}

// A ".part" file of an earlier run is continued with a byte range; the package is checked
// whole, its earlier bytes included.
TEST_F(StreamedChecksum, AResumedDownloadIsCheckedWholeAndACorruptedPrefixIsCaught) {
    const std::string full = testsupport::zipPackage(newGame);
    const std::size_t have = full.size() / 3;
    std::string corrupted = full.substr(0, have);
    corrupted[have / 2] ^= 0x20;
    const struct Case {
        const char* what;
        std::string earlier;
        std::vector<std::string> ranges;
    } cases[] = {
        {"this package's first bytes",
         full.substr(0, have),
         {"bytes=" + std::to_string(have) + "-"}},
        // The resumed package is refused, and fetched again whole.
        {"a corrupted prefix", corrupted, {"bytes=" + std::to_string(have) + "-", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshInstallation();
        CdnServer cdn;
        install(app_game, "", kOldGame);
        Manifest m{"app_game", "2.0"};
        m.full = ManifestItem::of("full.zip", full, "zip");
        cdn.put(servedManifest(app_game), m.json());
        cdn.put(servedItem(app_game, "2.0", "full.zip"), full);
        fs::create_directories(tmp());
        testsupport::writeFile(tmp() / "full.zip.part", c.earlier);
        testsupport::LogCapture log;

        EXPECT_EQ(run({&cdn}), SUCCESS);
        EXPECT_EQ(ranges(cdn, servedItem(app_game, "2.0", "full.zip")), c.ranges);
        EXPECT_EQ(filesOf(app_game), newGame);
        const std::string mismatch = "checksum mismatch " + (tmp() / "full.zip.part").string() +
                                     " : expected " + m.full->checksum + ", got " +
                                     testsupport::sha256Hex(corrupted + full.substr(have));
        EXPECT_EQ(log.contains(mismatch), c.earlier == corrupted);
    }
}

// The first CDN breaks off in the middle of the body; the second continues the file from where
// it stopped, and the digest goes on with it: no byte of the package is read back.
TEST_F(StreamedChecksum, ADownloadCutOffOnOneCdnIsContinuedOnTheNextUnderTheSameDigest) {
    CdnServer cut, next;
    patchRelease(cut, testsupport::sha256Hex(patch));
    constexpr std::size_t kSent = 100000;
    ASSERT_GT(patch.size(), 2 * kSent);
    cut.handle(patchPath(), [this](auto&, httplib::Response& res) {
        res.set_content_provider(patch.size(), "application/octet-stream",
                                 [this](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset == 0)
                                         sink.write(patch.data(), kSent);
                                     return false;  // the connection breaks
                                 });
    });
    next.put(patchPath(), patch);
    packageUnreadable();

    EXPECT_EQ(run({&cut, &next}), SUCCESS);
    const std::vector<std::string> resumed = ranges(next, patchPath());
    ASSERT_EQ(resumed.size(), 1u);
    const std::size_t from = std::stoul(resumed[0].substr(std::string("bytes=").size()));
    EXPECT_GT(from, 0u);
    EXPECT_LE(from, kSent);
    EXPECT_EQ(filesOf(app_game), newGame);
}

}  // namespace
}  // namespace updatetest
