// The built launcher on a small disk of its own for the temporary folder: a download that an
// earlier run left unfinished, or a package body that runs past its size, never keeps the
// next run from completing. Needs root to mount the disk; skipped otherwise.
#include <atomic>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/apply_fixtures.h"
#include "tests/support/small_disk.h"

namespace e2e {
namespace {

using testsupport::readFile;
using testsupport::writeFile;

class DownloadSpace : public E2eTest {
protected:
    static constexpr const char* kPackagePath = "/cdn/m/2.1.0/game.zip";

    // The game at 2.1.0 as a full package of about `bytes`, served by `handler`.
    void publishGame(std::size_t bytes, testsupport::HttpServer::Handler handler) {
        gameBin_ = testsupport::randomBytes(bytes, 5);
        zip_ = testsupport::zipPackage({{"game.bin", gameBin_}});
        release_.appGame.version = "2.1.0";
        release_.appGame.full = testsupport::ManifestItem::of("game.zip", zip_, "zip");
        server_.get(kPackagePath, std::move(handler));
        startServer();
        install(launcherDir_);
        writeFile(launcherDir_ / "Game" / "app_game_version.json",
                  R"({"update":{"name":"app_game","version":"2.0.0"}})");
    }
    // The temporary folder of this brand, on `disk`.
    fs::path tmpDir() const { return dataHome_ / ".cvtmp" / "CORVCOM"; }
    fs::path diskDir() const { return dataHome_ / ".cvtmp"; }
    bool gameInstalled() const {
        std::error_code ec;
        return fs::exists(launcherDir_ / "Game" / "game.bin", ec) &&
               readFile(launcherDir_ / "Game" / "game.bin") == gameBin_;
    }
    std::vector<std::string> ranges() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests()) {
            if (r.path == kPackagePath)
                out.push_back(r.header("Range"));
        }
        return out;
    }

    std::string gameBin_, zip_;
};

// The package served with byte ranges, as a CDN does.
void serveWithRanges(const std::string& body, const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/zip");
}

TEST_F(DownloadSpace, AKilledDownloadOnADiskThatHadRoomFinishesAtTheNextRun) {
    publishGame(3 * 1024 * 1024,
                [this](const auto& req, auto& res) { serveWithRanges(zip_, req, res); });
    const std::size_t have = zip_.size() * 5 / 6;
    // Room for the whole download and its unpacking when the killed run began.
    testsupport::SmallDisk disk(diskDir(), 2 * zip_.size() + have / 2);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason();
    fs::create_directories(tmpDir());
    writeFile(tmpDir() / "game.zip.part", zip_.substr(0, have));

    const RunResult run = this->run(launcherDir_ / "launcher.exe");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.stderrText, "");
    EXPECT_TRUE(gameInstalled());
    EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=" + std::to_string(have) + "-"});
    EXPECT_EQ(waitForRecords(1).size(), 1u);
}

TEST_F(DownloadSpace, ABodyWithoutLengthIsCutAtThePackageSizeAndTheNextRunCompletes) {
    std::atomic<bool> broken{true};
    std::atomic<std::uint64_t> sent{0};
    const std::string junk = testsupport::randomBytes(64 * 1024, 9);
    publishGame(200 * 1024, [&](const auto& req, auto& res) {
        if (!broken) {
            serveWithRanges(zip_, req, res);
            return;
        }
        // No Content-Length, and far more than the package.
        res.set_chunked_content_provider("application/zip", [&](size_t, httplib::DataSink& sink) {
            if (sent >= 32u * 1024 * 1024) {
                sink.done();
                return true;
            }
            sent += junk.size();
            return sink.write(junk.data(), junk.size());
        });
    });
    testsupport::SmallDisk disk(diskDir(), 8u * 1024 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason();

    const RunResult first = run(launcherDir_ / "launcher.exe");
    EXPECT_EQ(first.exitCode, 2);
    EXPECT_EQ(first.stderrText.rfind("Error: Fatal error MISMATCH_FILE_SIZE\n", 0), 0u)
        << first.stderrText;
    EXPECT_LT(sent.load(), 16u * 1024 * 1024) << "the transfer was stopped";
    EXPECT_FALSE(fs::exists(tmpDir() / "game.zip.part"));
    EXPECT_GT(disk.freeBytes(), 7u * 1024 * 1024) << "nothing of the body stays";
    EXPECT_FALSE(gameInstalled());

    broken = false;
    const RunResult second = run(launcherDir_ / "launcher.exe");
    EXPECT_EQ(second.exitCode, 2);
    EXPECT_EQ(second.stderrText, "");
    EXPECT_TRUE(gameInstalled());
}

}  // namespace
}  // namespace e2e
