// A damaged game heals at the next start of the built launcher: the broken files come back as
// byte ranges of the full package, and the app loader starts.

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/apply_fixtures.h"

namespace e2e {
namespace {

using testsupport::FileTree;

constexpr char kPackagePath[] = "/cdn/m/2.0.0/app_game-2.0.0.zip";

class Repair : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        for (int i = 0; i < 8; ++i)
            game_["data/" + std::to_string(i) + ".pak"] =
                testsupport::randomBytes(80 * 1024, 20 + i);
        game_["game.bin"] = testsupport::randomBytes(30 * 1024, 7);
        package_ = testsupport::zipPackage(game_);
        const std::string index = testsupport::fileIndexOf(package_);
        release_.appGame.full =
            testsupport::ManifestItem::of("app_game-2.0.0.zip", package_, "zip");
        release_.appGame.fullIndex =
            testsupport::ManifestItem::of("app_game-2.0.0.files.json", index, "");
        release_.packages["/m/2.0.0/app_game-2.0.0.zip"] = package_;
        release_.packages["/m/2.0.0/app_game-2.0.0.files.json"] = index;
        startServer();
        install(launcherDir_);
        // An older game, so that the first run installs 2.0.0 from its full package.
        testsupport::writeFile(launcherDir_ / "Game" / "app_game_version.json",
                               R"({"update":{"name":"app_game","version":"1.0.0"}})");
    }
    // Compared without printing the trees: their files are large.
    bool gameIsIntact() const { return installedGame() == game_; }
    FileTree installedGame() const {
        FileTree tree = testsupport::readTree(launcherDir_ / "Game");
        tree.erase("app_game_version.json");
        return tree;
    }
    // Requests for the package since the first `from`, and the bytes their ranges ask for;
    // whole-package requests count as the package's size.
    std::pair<std::size_t, std::uint64_t> packageRequests(std::size_t from) const {
        std::size_t count = 0;
        std::uint64_t bytes = 0;
        std::size_t seen = 0;
        for (const auto& r : server_.requests()) {
            if (r.path != kPackagePath || seen++ < from)
                continue;
            ++count;
            const std::string range = r.header("Range");
            if (range.rfind("bytes=", 0) != 0) {
                bytes += package_.size();
                continue;
            }
            bytes +=
                std::stoull(range.substr(range.find('-') + 1)) - std::stoull(range.substr(6)) + 1;
        }
        return {count, bytes};
    }

    FileTree game_;
    std::string package_;
};

TEST_F(Repair, DeletedAndTruncatedFilesAreBackAndTheAppLoaderStarts) {
    ASSERT_EQ(run(launcherDir_ / "launcher.exe").exitCode, 2);
    ASSERT_TRUE(gameIsIntact());
    ASSERT_EQ(packageRequests(0).first, 1u) << "installed from the whole package";
    const fs::path game = launcherDir_ / "Game";
    fs::remove(game / "data/1.pak");
    fs::remove(game / "data/5.pak");
    fs::remove(game / "data/6.pak");
    fs::resize_file(game / "game.bin", 10);

    const RunResult second = run(launcherDir_ / "launcher.exe");
    EXPECT_EQ(second.exitCode, 2) << second.stderrText;
    EXPECT_TRUE(gameIsIntact());
    const auto [requests, bytes] = packageRequests(1);
    EXPECT_GE(requests, 3u);
    EXPECT_LE(requests, 4u);
    EXPECT_GT(bytes, 3u * 80 * 1024 + 30 * 1024);
    EXPECT_LT(bytes, 3u * 80 * 1024 + 30 * 1024 + 4096) << "about their compressed sizes";
    EXPECT_EQ(waitForRecords(2).size(), 2u) << "the app loader started after the repair";
    EXPECT_NE(logOf(launcherDir_).find("repaired data/5.pak"), std::string::npos);
}

TEST_F(Repair, AFileChangedInPlaceIsFoundWhenTheCommandLineAsksForTheFullCheck) {
    ASSERT_EQ(run(launcherDir_ / "launcher.exe").exitCode, 2);
    const fs::path file = launcherDir_ / "Game" / "data/3.pak";
    const auto time = fs::last_write_time(file);
    std::string bytes = testsupport::readFile(file);
    bytes[100] ^= 0x20;
    testsupport::writeFile(file, bytes);
    fs::last_write_time(file, time);

    EXPECT_EQ(run(launcherDir_ / "launcher.exe").exitCode, 2);
    EXPECT_TRUE(testsupport::readFile(file) == bytes) << "size and time say nothing changed";
    EXPECT_EQ(packageRequests(1).first, 0u) << "an intact-looking game costs no request";

    EXPECT_EQ(run(launcherDir_ / "launcher.exe", {L"--verify-files"}).exitCode, 2);
    EXPECT_TRUE(gameIsIntact());
    EXPECT_EQ(packageRequests(1).first, 1u);
    EXPECT_EQ(waitForRecords(3).size(), 3u);
}

}  // namespace
}  // namespace e2e
