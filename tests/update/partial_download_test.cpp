// A package download that an earlier run left unfinished, or that runs into a full disk or a
// body longer than the package, never blocks the runs after it.
#include <chrono>
#include <thread>

#include "apply/file_ops.h"
#include "tests/support/small_disk.h"
#include "tests/update/update_fixture.h"

namespace updatetest {
namespace {

using namespace Launcher;
using testsupport::Manifest;
using testsupport::ManifestItem;
using testsupport::readFile;
using testsupport::writeFile;

class PartialDownload : public UpdateTest {
protected:
    // The game at 2.0 as a full package of about `bytes` (incompressible content).
    void gameRelease(std::size_t bytes) {
        newGame = {{"game.bin", testsupport::randomBytes(bytes, 11)}};
        full = testsupport::zipPackage(newGame);
        Manifest m{"app_game", "2.0"};
        m.full = ManifestItem::of("full.zip", full, "zip");
        manifest = m.json();
        cdn->put(servedManifest(app_game), manifest);
    }
    RESULT_CODE run() {
        if (!started_) {
            cdn->start();
            started_ = true;
        }
        useCdn({cdn->baseUrl()});
        _UpdateLoader::Async::instance(app_game).start();
        return Update(app_game, &driver);
    }
    std::string packagePath() const { return servedItem(app_game, "2.0", "full.zip"); }
    fs::path part() const { return tmp() / "full.zip.part"; }
    std::vector<std::string> ranges() const {
        std::vector<std::string> out;
        for (const auto& r : cdn->requests()) {
            if (r.path == packagePath())
                out.push_back(r.header("Range"));
        }
        return out;
    }

    std::unique_ptr<testsupport::CdnServer> cdn = std::make_unique<testsupport::CdnServer>();
    FileTree newGame;
    std::string full, manifest;

private:
    bool started_ = false;
};

TEST(RequiredTmpSpace, IsTheRestOfTheDownloadPlusRoomToApplyIt) {
    struct Case {
        std::int64_t size, downloaded;
        std::uint64_t required;
    } cases[] = {
        {300, 0, 600},    // a fresh download
        {300, 250, 350},  // 50 still to come, 300 to apply
        {300, 300, 300},  // complete: only the room to apply it
        {300, 900, 300},  // more than the package counts as the package
        {300, -1, 600},   //
        {0, 100, 0},      // unknown size: no check
        {INT64_MAX, 1, 2u * static_cast<std::uint64_t>(INT64_MAX) - 1u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(requiredTmpSpace(c.size, c.downloaded), c.required)
            << c.size << " with " << c.downloaded;
}

// The disk had room for the whole download and its unpacking when the run was killed; the
// bytes already received take part of that room.
TEST_F(PartialDownload, AKeptPartFileCountsAsDownloaded) {
    install(app_game, "", {{"game.bin", "old"}});
    gameRelease(300000);
    cdn->put(packagePath(), full);
    const std::size_t have = full.size() * 5 / 6;
    // Room for the rest and the unpacking, not for twice the package on top of the ".part".
    testsupport::SmallDisk disk(base() / "appdata" / ".cvtmp", 2 * full.size() + have / 2);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason();
    createDirectories(tmp().wstring().c_str());
    writeFile(part(), full.substr(0, have));
    ASSERT_GT(disk.freeBytes(), 2 * full.size() - have);
    ASSERT_LE(disk.freeBytes(), 2 * full.size());

    EXPECT_EQ(run(), SUCCESS);
    EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=" + std::to_string(have) + "-"});
    EXPECT_TRUE(filesOf(app_game) == newGame) << "the new game is installed";
}

// An unfinished download of a release that is no longer offered would take the room forever.
TEST_F(PartialDownload, WhenRoomIsShortOtherUnfinishedDownloadsGoFirst) {
    install(app_game, "", {{"game.bin", "old"}});
    gameRelease(300000);
    cdn->put(packagePath(), full);
    testsupport::SmallDisk disk(base() / "appdata" / ".cvtmp", 2 * full.size() + 64 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason();
    createDirectories(tmp().wstring().c_str());
    writeFile(tmp() / "full-1.9.zip.part", std::string(full.size(), 'o'));
    const std::string own = full.substr(0, 1000);
    writeFile(part(), own);
    ASSERT_LE(disk.freeBytes(), 2 * full.size() - own.size());

    EXPECT_EQ(run(), SUCCESS);
    EXPECT_FALSE(fs::exists(tmp() / "full-1.9.zip.part"));
    EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=1000-"}) << "its own download continues";
}

TEST_F(PartialDownload, APartFileLargerThanThePackageIsRemovedFirst) {
    install(app_game, "", {{"game.bin", "old"}});
    gameRelease(200000);
    cdn->put(packagePath(), full);
    writeFile(part(), full + std::string(5000, 'x'));

    EXPECT_EQ(run(), SUCCESS);
    EXPECT_EQ(ranges(), std::vector<std::string>{""}) << "one whole download";
    EXPECT_TRUE(filesOf(app_game) == newGame) << "the new game is installed";
}

// A body without Content-Length is cut as soon as it passes the package's size; nothing of it
// is kept.
TEST_F(PartialDownload, ABodyWithoutLengthStopsAtThePackageSize) {
    install(app_game, "", {{"game.bin", "old"}});
    gameRelease(100000);
    // Shared with the server's thread, which may still be writing after the test body ends.
    struct Body {
        std::string chunk = testsupport::randomBytes(64 * 1024, 3);
        std::atomic<std::uint64_t> sent{0};
    };
    auto body = std::make_shared<Body>();
    cdn->handle(packagePath(), [body](auto&, httplib::Response& res) {
        res.set_chunked_content_provider(
            "application/zip", [body](size_t, httplib::DataSink& sink) {
                if (body->sent >= 64u * 1024 * 1024)
                    return false;  // never reached when cut
                body->sent += body->chunk.size();
                return sink.write(body->chunk.data(), body->chunk.size());
            });
    });

    EXPECT_EQ(run(), MISMATCH_FILE_SIZE);
    EXPECT_LT(body->sent.load(), 16u * 1024 * 1024) << "the transfer was stopped";
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_FALSE(fs::exists(tmp() / "full.zip"));
    EXPECT_EQ(filesOf(app_game), (FileTree{{"game.bin", "old"}}));
    bool reported = false;
    for (const auto& e : testsupport::takeQueuedEvents())
        reported = reported || e.logName == "MISMATCH_FILE_SIZE";
    EXPECT_TRUE(reported);
}

// On a real small disk that fills up while the package arrives: the run stops for space and
// keeps the bytes it has; once there is room again the next run continues them.
TEST_F(PartialDownload, ADiskThatFillsUpDuringTheDownloadHealsAtTheNextRun) {
    testsupport::SmallDisk disk(base() / "appdata" / ".cvtmp", 8u * 1024 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason();
    createDirectories(tmp().wstring().c_str());
    install(app_game, "", {{"game.bin", "old"}});
    gameRelease(1500000);
    const fs::path filler = base() / "appdata" / ".cvtmp" / "filler";
    const std::size_t firstPart = 600000;
    cdn->handle(packagePath(), [&](const httplib::Request& req, httplib::Response& res) {
        if (req.has_header("Range")) {
            const size_t from = std::stoul(req.get_header_value("Range").substr(6));
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                std::to_string(full.size() - 1) + "/" +
                                                std::to_string(full.size()));
            const_cast<httplib::Request&>(req).ranges.clear();
            res.set_content(full.substr(from), "application/zip");
            return;
        }
        res.set_content_provider(
            full.size(), "application/zip", [&](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset == 0)
                    return sink.write(full.data(), firstPart);
                // Something else takes the rest of the disk meanwhile.
                if (!fs::exists(filler)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    writeFile(filler, std::string(disk.freeBytes(), 'f'));
                }
                return sink.write(full.data() + offset, full.size() - offset);
            });
    });

    testsupport::LogCapture log;
    EXPECT_EQ(run(), NOT_ENOUGH_DISK_FREE_SPACE);
    // The failed write is logged as every failed transfer is (CURLE_WRITE_ERROR).
    EXPECT_TRUE(log.contains("Fail to download result code 23 statuscode 200 - " + cdn->baseUrl() +
                             packagePath()));
    ASSERT_TRUE(fs::exists(part())) << "the bytes received stay for the next run";
    const std::uintmax_t kept = fs::file_size(part());
    EXPECT_GT(kept, firstPart / 2);
    EXPECT_LT(kept, full.size());
    EXPECT_EQ(ranges().size(), 1u) << "no fresh download onto the full disk";
    EXPECT_EQ(filesOf(app_game), (FileTree{{"game.bin", "old"}}));

    fs::remove(filler);
    _UpdateLoader::Async::clearAll();
    EXPECT_EQ(run(), SUCCESS);
    ASSERT_EQ(ranges().size(), 2u);
    EXPECT_EQ(ranges()[1], "bytes=" + std::to_string(kept) + "-");
    EXPECT_TRUE(filesOf(app_game) == newGame) << "the new game is installed";
}

}  // namespace
}  // namespace updatetest
