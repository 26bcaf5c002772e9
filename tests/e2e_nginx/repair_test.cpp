// A damaged game heals at the next start of the built launcher against nginx: the broken files
// come as byte ranges of the full package (what nginx's access log shows of them is checked
// against the file index of the release tree), a file changed in place behind the same size
// and time is found by the full check only, a server that ignores ranges leads to the full
// package, and an intact game costs no more requests than before the launcher kept indexes.
#include <set>

#include "tests/e2e_nginx/nginx_e2e.h"
#include "tests/support/apply_fixtures.h"
#include "update/file_index.h"

namespace e2enginx {
namespace {

using Launcher::app_game;
using Launcher::app_loader;
using testsupport::AccessEntry;

constexpr const char* kVersion = "1.0.0";
constexpr std::size_t kPartBytes = 96 * 1024;
constexpr int kParts = 10;

// The first and last byte of a "bytes=A-B" header; nullopt for anything else.
std::optional<std::pair<std::uint64_t, std::uint64_t>> rangeOf(const std::string& header) {
    const size_t dash = header.find('-');
    if (header.rfind("bytes=", 0) != 0 || dash == std::string::npos || dash + 1 >= header.size())
        return std::nullopt;
    return std::make_pair(std::stoull(header.substr(6, dash - 6)),
                          std::stoull(header.substr(dash + 1)));
}

class NginxRepair : public NginxE2eTest {
protected:
    // The release with a game of incompressible parts and a text that deflates to little,
    // installed by a first run, and the game's file index as the release tree holds it.
    void installGame(testsupport::NginxRanges ranges = testsupport::NginxRanges::served) {
        startNginx(std::string(), ranges);
        publishPortal();
        publish(Launcher::launcher, LAUNCHER_RECORD_VERSION, stageLauncher());
        publish(app_loader, kVersion, stageLoader(kVersion));
        game_ = publish(app_game, kVersion, stageRepairGame());
        ASSERT_FALSE(game_.fullIndex.file.empty()) << "the publisher wrote no file index";
        const std::string text = testsupport::readFile(cdnFile(game_, game_.fullIndex.file));
        ASSERT_EQ(Launcher::parseFileIndex(text.data(), text.size(), game_.full.size, index_),
                  Launcher::SUCCESS);
        installLauncher();
        const LauncherRun first = runLauncher();
        ASSERT_EQ(first.exitCode, 2) << first.stderrText;
        ASSERT_TRUE(waitForRecord().IsObject()) << "the app loader did not start";
        ASSERT_TRUE(gameIsIntact());
        ASSERT_TRUE(fs::exists(install_ / "storage/app_game_files.json"))
            << "the launcher keeps no index of the installed game";
    }

    // Ten parts of 96 KiB that do not deflate, and a text of 256 KiB that does: the files the
    // tests break lie apart in the package, more than the gap a repair joins over.
    fs::path stageRepairGame() {
        const fs::path dir = stage_ / "game-repair";
        fs::remove_all(dir);
        fs::create_directories(dir / "data");
        fs::create_directories(dir / "levels");
        testsupport::writeFile(dir / "version.txt", std::string(kVersion) + "\n");
        testsupport::writeFile(dir / "game.ini", std::string("[game]\nversion=") + kVersion + "\n");
        for (int i = 0; i < kParts; ++i)
            testsupport::writeFile(dir / ("data/part-" + std::to_string(i) + ".bin"),
                                   testsupport::randomBytes(kPartBytes, 100 + i));
        std::string map;
        while (map.size() < 256 * 1024)
            map += "row " + std::to_string(map.size() % 977) + ": grass grass water rock\n";
        testsupport::writeFile(dir / "levels/map.txt", map);
        return dir;
    }

    bool gameIsIntact() const {  // compared without printing: the files are large
        return filesOf(install_ / "Game", {"app_game_version.json", "AA.Storage"}) ==
               filesOf(stage_ / "game-repair");
    }
    const Launcher::FileIndexEntry& entry(const std::string& path) const {
        for (const auto& e : index_.files)
            if (e.path == path)
                return e;
        ADD_FAILURE() << path << " is not in the index";
        static const Launcher::FileIndexEntry none;
        return none;
    }
    // What one run did: its requests, those of the game's full package, what it added to the
    // launcher's log, and whether the app loader started.
    struct Seen {
        LauncherRun run;
        std::vector<AccessEntry> requests;
        std::vector<AccessEntry> package;
        std::string log;
        bool loaderStarted = false;
    };
    Seen runAndSee(const std::vector<std::wstring>& args = {}) {
        const size_t mark = requestMark();
        const size_t logMark = log().size();
        Seen seen;
        seen.run = runLauncher({}, {}, kRunSeconds, args);
        seen.loaderStarted = waitForRecord().IsObject();
        seen.requests = requests(mark);
        seen.package = forFile(seen.requests, game_.full.file);
        const std::string text = log();
        seen.log = text.substr(std::min(logMark, text.size()));
        EXPECT_EQ(seen.run.exitCode, 2) << seen.run.stderrText;
        return seen;
    }
    // The check's line of the game's log, as the launcher writes it.
    std::string gameCheck(const char* mode, size_t changed, size_t broken, size_t repaired,
                          const std::string& outcome) const {
        return std::string("check files of app_game (") + mode +
               ") : " + std::to_string(index_.files.size()) + " listed, " +
               std::to_string(changed) + " changed, " + std::to_string(broken) + " broken, " +
               std::to_string(repaired) + " repaired : " + outcome;
    }
    // The rest of the line of `text` where `start` is found; "" when it is not.
    static std::string lineAfter(const std::string& text, const std::string& start) {
        const size_t at = text.find(start);
        if (at == std::string::npos)
            return std::string();
        const size_t end = text.find_first_of("\r\n", at);
        return text.substr(at + start.size(),
                           end == std::string::npos ? end : end - at - start.size());
    }
    // Each request for the package was answered 206 with the bytes of one broken entry (from
    // its local header to the end of its compressed data), and together they are `broken`;
    // returns the bytes sent.
    std::uint64_t expectRangesOf(const std::vector<AccessEntry>& got,
                                 const std::vector<std::string>& broken) const {
        std::set<std::pair<std::uint64_t, std::uint64_t>> asked, expected;
        std::uint64_t sent = 0, compressed = 0;
        for (const AccessEntry& e : got) {
            SCOPED_TRACE(e.uri + " " + e.range);
            EXPECT_EQ(e.status, 206) << "the package was asked for whole";
            const auto range = rangeOf(e.range);
            if (!range) {
                ADD_FAILURE() << "a request without a range";
                continue;
            }
            EXPECT_EQ(e.bytes, range->second - range->first + 1);
            asked.insert(*range);
            sent += e.bytes;
        }
        for (const std::string& path : broken) {
            const Launcher::FileIndexEntry& e = entry(path);
            expected.insert({e.offset, e.end() - 1});
            compressed += e.csize;
        }
        EXPECT_EQ(asked, expected);
        EXPECT_EQ(got.size(), broken.size());
        // What came is the entries' compressed bytes and their local headers, a few dozen
        // bytes each.
        EXPECT_GE(sent, compressed);
        EXPECT_LE(sent, compressed + broken.size() * 512);
        return sent;
    }

    tools::ComponentReport game_;
    Launcher::FileIndex index_;
};

TEST_F(NginxRepair, DeletedAndTruncatedFilesComeBackAsRangesOfThePackage) {
    installGame();
    const std::vector<std::string> broken = {"data/part-1.bin", "data/part-4.bin",
                                             "data/part-7.bin", "levels/map.txt"};
    const fs::path game = install_ / "Game";
    for (int i : {1, 4, 7})
        fs::remove(game / ("data/part-" + std::to_string(i) + ".bin"));
    fs::resize_file(game / "levels/map.txt", 100);

    const Seen seen = runAndSee();
    EXPECT_TRUE(seen.loaderStarted) << "the app loader did not start after the repair";
    EXPECT_TRUE(gameIsIntact());
    const std::uint64_t sent = expectRangesOf(seen.package, broken);
    EXPECT_LT(sent, 3 * kPartBytes + entry("levels/map.txt").size / 4) << "the text came deflated";
    EXPECT_TRUE(forFile(seen.requests, game_.fullIndex.file).empty())
        << "the kept index was fetched again";
    EXPECT_NE(seen.log.find(gameCheck("quick", 4, 4, 4, "repaired")), std::string::npos)
        << seen.log;
    for (const std::string& path : broken)
        EXPECT_NE(seen.log.find("repaired " + path), std::string::npos) << path;

    // The stamps of the repaired files are recorded: the next start finds the game intact.
    const Seen next = runAndSee();
    EXPECT_TRUE(next.loaderStarted);
    EXPECT_TRUE(next.package.empty());
    EXPECT_EQ(next.log.find("check files of app_game"), std::string::npos);
}

TEST_F(NginxRepair, AFileChangedBehindItsSizeAndTimeIsFoundByTheFullCheckOnly) {
    installGame();
    const std::string path = "data/part-5.bin";
    const fs::path file = install_ / "Game" / path;
    const auto time = fs::last_write_time(file);
    std::string bytes = testsupport::readFile(file);
    bytes[bytes.size() / 3] = static_cast<char>(bytes[bytes.size() / 3] ^ 0x5A);
    testsupport::writeFile(file, bytes);
    fs::last_write_time(file, time);

    const Seen quick = runAndSee();
    EXPECT_TRUE(quick.loaderStarted);
    EXPECT_TRUE(testsupport::readFile(file) == bytes) << "the quick check read the file";
    EXPECT_TRUE(quick.package.empty());
    EXPECT_EQ(quick.log.find("check files of"), std::string::npos);

    const Seen full = runAndSee({L"--verify-files"});
    EXPECT_TRUE(full.loaderStarted);
    EXPECT_TRUE(gameIsIntact());
    expectRangesOf(full.package, {path});
    EXPECT_NE(full.log.find(gameCheck("full", 0, 1, 1, "repaired")), std::string::npos) << full.log;
    EXPECT_NE(full.log.find("repaired " + path), std::string::npos);
    // The app loader is checked as well, and found intact.
    const std::string loader = lineAfter(full.log, "check files of app_loader (full) : ");
    EXPECT_TRUE(endsWith(loader, " listed, 0 changed, 0 broken, 0 repaired : intact")) << full.log;
}

TEST_F(NginxRepair, AServerThatIgnoresRangesLeadsToTheFullPackage) {
    installGame(testsupport::NginxRanges::ignored);
    fs::remove(install_ / "Game/data/part-2.bin");
    fs::resize_file(install_ / "Game/levels/map.txt", 100);

    const Seen seen = runAndSee();
    EXPECT_TRUE(seen.loaderStarted);
    EXPECT_TRUE(gameIsIntact());
    ASSERT_EQ(seen.package.size(), 2u);
    // The range was answered with the whole package, which the launcher then fetched as a
    // full update does.
    EXPECT_TRUE(rangeOf(seen.package[0].range).has_value()) << seen.package[0].range;
    EXPECT_EQ(seen.package[0].status, 200);
    EXPECT_TRUE(seen.package[1].range.empty()) << seen.package[1].range;
    EXPECT_EQ(seen.package[1].status, 200);
    EXPECT_EQ(seen.package[1].bytes, game_.full.size);
    EXPECT_NE(seen.log.find(gameCheck("quick", 2, 2, 0, "full_package: FAIL_TO_RESUME_DOWNLOAD")),
              std::string::npos)
        << seen.log;
    EXPECT_NE(seen.log.find("Update(app_game) try to full update"), std::string::npos);
}

TEST_F(NginxRepair, MoreThanHalfThePackageBrokenLeadsToTheFullPackage) {
    installGame();
    for (int i : {0, 2, 3, 5, 6, 8})
        fs::remove(install_ / ("Game/data/part-" + std::to_string(i) + ".bin"));

    const Seen seen = runAndSee();
    EXPECT_TRUE(seen.loaderStarted);
    EXPECT_TRUE(gameIsIntact());
    ASSERT_EQ(seen.package.size(), 1u);
    EXPECT_TRUE(seen.package[0].range.empty()) << seen.package[0].range;
    EXPECT_EQ(seen.package[0].status, 200);
    EXPECT_NE(seen.log.find(gameCheck("quick", 6, 6, 0, "full_package: too much broken")),
              std::string::npos)
        << seen.log;

    // The game's record lies in the folder the package emptied: it is written again.
    EXPECT_EQ(installedVersion(app_game), kVersion);
    const Seen next = runAndSee();
    EXPECT_TRUE(next.package.empty()) << "the game was installed once more";
    EXPECT_EQ(installedVersion(app_game), kVersion);
}

TEST_F(NginxRepair, AnIntactGameCostsNoRequestBeyondTheManifests) {
    installGame();
    // What a run asks for, in an order that does not depend on which loader answers first;
    // telemetry is posted on its own schedule.
    const auto askedFor = [](const Seen& seen) {
        std::multiset<std::string> out;
        for (const AccessEntry& e : seen.requests)
            if (e.uri.rfind("/rum/", 0) != 0)
                out.insert(e.method + " " + e.uri + " " + std::to_string(e.status));
        return out;
    };
    const Seen checked = runAndSee();
    EXPECT_TRUE(checked.loaderStarted);
    EXPECT_EQ(checked.log.find("check files of"), std::string::npos);
    for (const std::string& line : askedFor(checked)) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find(".files.json"), std::string::npos);
        EXPECT_EQ(line.find(".zip"), std::string::npos);
        EXPECT_EQ(line.find(".rtp"), std::string::npos);
    }

    // Without the kept indexes the launcher checks nothing, as before it kept them.
    for (const char* kind : {"app_game", "app_loader"})
        for (const char* suffix : {"_files.json", "_files.stamps"})
            ASSERT_TRUE(fs::remove(install_ / "storage" / (std::string(kind) + suffix)))
                << kind << suffix;
    const Seen unchecked = runAndSee();
    EXPECT_TRUE(unchecked.loaderStarted);
    EXPECT_EQ(askedFor(checked), askedFor(unchecked));
}

}  // namespace
}  // namespace e2enginx
