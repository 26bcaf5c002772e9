// The check of installed files and their repair through byte ranges of the full package, against
// a CDN on loopback serving a real package, its file index and the manifest.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/apply_fixtures.h"
#include "tests/support/cdn_server.h"
#include "tests/support/fixture_release.h"
#include "tests/support/log_capture.h"
#include "tests/update/update_fixture.h"
#include "update/component_verify.h"
#include "update/file_index.h"
#include "update/file_repair.h"
#include "update/installed_files.h"

namespace updatetest {
namespace {

using namespace Launcher;
using testsupport::CdnServer;
using testsupport::Manifest;
using testsupport::ManifestItem;
using testsupport::merged;
using testsupport::readFile;
using testsupport::writeFile;

// Files far enough apart in the package (each 100 KiB of random bytes, which deflate cannot
// shrink) that each is a range of its own, and small ones side by side that one range fetches
// together.
FileTree gameTree() {
    FileTree tree;
    // Each file gets its own second argument, so their contents differ and a file restored with
    // another one's bytes would show up in the comparison.
    for (int i = 0; i < 6; ++i)
        tree["big/" + std::to_string(i) + ".bin"] = testsupport::randomBytes(100 * 1024, 10 + i);
    for (int i = 0; i < 20; ++i)
        tree["small/" + std::to_string(i) + ".txt"] = "small file " + std::to_string(i);
    tree["game.exe"] = testsupport::randomBytes(4000, 99);
    return tree;
}

bool logMentions(const testsupport::LogCapture& log, const std::string& text) {
    for (const std::string& line : log.lines()) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// These files are in no package. They are written before the install, so the install and each
// repair have to work around them.
const FileTree kPlayerData = {{"AA.Storage/save.dat", "player save"}};

// Each test publishes a release, installs it with the real update, damages the folder and then
// calls check(), which plays a later start of the launcher. What was fetched is read from the
// server's request list, and what was restored by comparing the folder with the tree the package
// was built from.
class FileRepair : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        tree = gameTree();
        package = testsupport::zipPackage(tree);
        index = testsupport::fileIndexOf(package);
    }
    void TearDown() override {
        // The checks are started and cleared by free functions, not by an object of this fixture,
        // so they are dropped here before the base class takes its installation down.
        clearFileChecks();
        UpdateTest::TearDown();
    }

    std::string fullPath() const { return servedItem(app_game, "2.0", "full.zip"); }
    // Serves the game 2.0 (full package with its index); `servePackage` serves the package
    // itself (a test that needs another server for it passes false).
    void publish(bool servePackage = true, bool withIndex = true) {
        Manifest m{"app_game", "2.0"};
        m.full = ManifestItem::of("full.zip", package, "zip");
        if (withIndex)
            m.fullIndex = ManifestItem::of("full.files.json", index, "");
        cdn->put(servedManifest(app_game), m.json());
        // The index is served even when the manifest does not name it, so the manifest alone
        // decides whether the launcher uses it.
        cdn->put(servedItem(app_game, "2.0", "full.files.json"), index);
        if (servePackage)
            cdn->put(fullPath(), package);
    }
    // The game installed by the launcher (a fresh install: its full package), then the
    // requests of that install forgotten.
    void installGame() {
        testsupport::writeTree(game(), kPlayerData);
        cdn->start();
        useCdn({cdn->baseUrl()});
        ASSERT_EQ(runUpdate(), SUCCESS);
        // The quick check compares files with these stamps; without them the later checks would
        // have nothing to find damage by.
        ASSERT_TRUE(fs::exists(fs::path(installedStampsPath(app_game))));
        // The count so far is the position of the first request made after the install.
        startedAt = cdn->requests().size();
    }
    RESULT_CODE runUpdate() {
        // Clearing comes before the reference is taken, so that the loader is a new one and reads
        // the manifest again instead of reusing an earlier result. The driver is set before the
        // start for the same reason of order: the loader may need it from then on.
        _UpdateLoader::Async::clearAll();
        _UpdateLoader::Async& loader = _UpdateLoader::Async::instance(app_game);
        loader.run = &driver;
        loader.start();
        return Update(app_game, &driver);
    }
    // A later start: the manifest again, then the check.
    RESULT_CODE check(bool full = false) {
        clearFileChecks();
        _UpdateLoader::Async::clearAll();
        // The checks begin before the update and are collected after it, so the update runs in
        // between as it does at a start of the launcher.
        beginFileChecks();
        EXPECT_EQ(runUpdate(), SUCCESS);
        return checkInstalledComponents(full, &driver);
    }
    // Requests since the install, without the manifest's.
    std::vector<testsupport::RecordedRequest> laterRequests() const {
        std::vector<testsupport::RecordedRequest> out;
        const auto all = cdn->requests();
        for (std::size_t i = startedAt; i < all.size(); ++i) {
            // Each check() loads the manifest again, which says nothing about repairs.
            if (all[i].path != servedManifest(app_game))
                out.push_back(all[i]);
        }
        return out;
    }
    FileTree installed() const {
        // Without the player's files the result can be compared with the package's tree directly.
        // Any other extra file stays in and makes that comparison fail.
        FileTree files = filesOf(app_game);
        for (const auto& [name, bytes] : kPlayerData)
            files.erase(name);
        return files;
    }

    FileTree tree;
    std::string package, index;
    // Held by pointer so that a test can replace the server with a new one between its cases.
    std::unique_ptr<CdnServer> cdn = std::make_unique<CdnServer>();
    std::size_t startedAt = 0;
};

TEST_F(FileRepair, MissingAndTruncatedFilesComeBackThroughRangesOnly) {
    publish();
    installGame();
    fs::remove(game() / "big/1.bin");
    fs::remove(game() / "big/4.bin");
    fs::remove_all(game() / "small");
    fs::resize_file(game() / "game.exe", 100);
    // Empties the queue, so that the events counted at the end come from the check alone.
    testsupport::takeQueuedEvents();

    EXPECT_EQ(check(), SUCCESS);
    EXPECT_EQ(installed(), tree) << "every file back byte for byte";
    EXPECT_EQ(readFile(game() / "AA.Storage/save.dat"), "player save");
    const auto requests = laterRequests();
    ASSERT_FALSE(requests.empty());
    std::uint64_t fetched = 0;
    for (const auto& r : requests) {
        EXPECT_EQ(r.path, fullPath());
        const std::string range = r.header("Range");
        ASSERT_EQ(range.rfind("bytes=", 0), 0u) << "never the whole package";
        // Reading stops at the dash, so this is the first number of "bytes=from-to". Both ends are
        // included in HTTP: "bytes=100-199" is 100 bytes, hence the 1 added to the sum.
        const std::uint64_t from = std::stoull(range.substr(6));
        const std::uint64_t to = std::stoull(range.substr(range.find('-') + 1));
        fetched += to - from + 1;
    }
    // Two big files, the small ones and the executable: four ranges at most, and about their
    // compressed bytes.
    EXPECT_LE(requests.size(), 4u);
    // The limit is 204800 for the two big files, 4000 for the executable, 4000 for the small files
    // and 65536 to spare, together 278336 bytes. The six big files alone are 614400 bytes, so a
    // whole download could not stay below it.
    EXPECT_LT(fetched, 2 * 100 * 1024 + 4000 + 20 * 200 + 64 * 1024);
    // Random bytes do not shrink, so fetching less than the two files' own size would mean that
    // something was not fetched.
    EXPECT_GT(fetched, 2 * 100 * 1024u);
    const auto events = testsupport::eventsNamed(testsupport::takeQueuedEvents(), "files.verify");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].get("s@outcome"), "repaired");
}

TEST_F(FileRepair, AnIntactGameCostsNoRequestAndThePlayersFilesStay) {
    publish();
    installGame();
    // Neither this file nor the changed save is in the index, so the check may not remove, restore
    // or report them.
    fs::path unlisted = game() / "screenshots/shot.png";
    fs::create_directories(unlisted.parent_path());
    writeFile(unlisted, "mine");
    writeFile(game() / "AA.Storage/save.dat", "changed save");

    EXPECT_EQ(check(), SUCCESS);
    EXPECT_TRUE(laterRequests().empty());
    EXPECT_EQ(readFile(unlisted), "mine") << "files the index does not list stay";
    EXPECT_EQ(readFile(game() / "AA.Storage/save.dat"), "changed save");
    EXPECT_TRUE(testsupport::eventsNamed(testsupport::takeQueuedEvents(), "files.verify").empty());
}

TEST_F(FileRepair, AManifestWithoutAnIndexLeavesTheGameUnchecked) {
    publish(true, false);
    // The install is spelled out here because installGame() insists on stamps, and without an
    // index none are written.
    testsupport::writeTree(game(), kPlayerData);
    cdn->start();
    useCdn({cdn->baseUrl()});
    ASSERT_EQ(runUpdate(), SUCCESS);
    EXPECT_FALSE(fs::exists(fs::path(installedStampsPath(app_game))));
    startedAt = cdn->requests().size();
    fs::remove(game() / "game.exe");

    // Even the full check has nothing to compare with, so the missing executable is neither
    // noticed nor fetched.
    EXPECT_EQ(check(true), SUCCESS);
    EXPECT_TRUE(laterRequests().empty());
    EXPECT_FALSE(fs::exists(game() / "game.exe"));
}

TEST_F(FileRepair, AFileChangedInPlaceIsFoundByTheFullCheckOnly) {
    publish();
    installGame();
    const fs::path file = game() / "big/2.bin";
    const auto time = fs::last_write_time(file);
    std::string bytes = readFile(file);
    // The exclusive or with a value other than 0 always changes the byte, and the length stays the
    // same.
    bytes[5000] ^= 0x55;
    writeFile(file, bytes);
    // Writing the file changed its time; putting the old one back leaves the content as the only
    // difference.
    fs::last_write_time(file, time);

    EXPECT_EQ(check(false), SUCCESS);
    EXPECT_EQ(readFile(file), bytes) << "the quick check sees the same size and time";
    EXPECT_TRUE(laterRequests().empty());

    EXPECT_EQ(check(true), SUCCESS);
    EXPECT_EQ(installed(), tree);
    EXPECT_EQ(laterRequests().size(), 1u);
}

TEST_F(FileRepair, ARangeThatAnEarlierRunBrokeOffIsContinued) {
    publish();
    installGame();
    FileIndex parsed;
    ASSERT_EQ(parseFileIndex(index.data(), index.size(), package.size(), parsed), SUCCESS);
    // Points into the parsed list, which must not change while the pointer is in use.
    const FileIndexEntry* big = nullptr;
    for (const FileIndexEntry& e : parsed.files) {
        if (e.path == "big/3.bin")
            big = &e;
    }
    ASSERT_NE(big, nullptr);
    fs::remove(game() / big->path);
    // What a cut transfer of the last run left in the temporary folder.
    const std::uint64_t held = 40000;
    // The name has to match the planned range exactly, with the end one past the last byte. For an
    // entry from 1000 to 103500 it would be "full.zip.1000-103500.range", and with 40000 bytes
    // held the request continues as "bytes=41000-103499".
    writeFile(tmp() / ("full.zip." + std::to_string(big->offset) + "-" +
                       std::to_string(big->end()) + ".range"),
              package.substr(static_cast<std::size_t>(big->offset), held));

    EXPECT_EQ(check(), SUCCESS);
    EXPECT_EQ(installed(), tree);
    const auto requests = laterRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Range"),
              "bytes=" + std::to_string(big->offset + held) + "-" + std::to_string(big->end() - 1));
}

TEST_F(FileRepair, ATouchedFileThatIsStillRightIsOnlyRecordedAgain) {
    publish();
    installGame();
    const fs::path file = game() / "big/3.bin";
    // Only the time differs now, so the quick check suspects the file and its content then clears
    // it.
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(5));
    testsupport::LogCapture log;

    EXPECT_EQ(check(), SUCCESS);
    EXPECT_TRUE(laterRequests().empty());
    EXPECT_TRUE(logMentions(log, "1 changed, 0 broken"));
    // A second capture is needed because the first already holds lines about this check.
    testsupport::LogCapture second;
    EXPECT_EQ(check(), SUCCESS);
    EXPECT_FALSE(logMentions(second, "check files of app_game")) << "its new time was recorded";
}

// A server that ignores ranges, too much broken, or bytes that do not match the index: the full
// package, fetched whole.
TEST_F(FileRepair, TheFullPackageStepsInWhenRangesCannotRepair) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& gameDir)> damage;
        bool ignoreRanges;
        bool tamperRanges;
        const char* outcome;
    };
    const Case cases[] = {
        {"no ranges", [](const fs::path& g) { fs::remove(g / "big/0.bin"); }, true, false,
         "full_package: FAIL_TO_RESUME_DOWNLOAD"},
        {"most broken",
         [](const fs::path& g) {
             // Five of the six big files are about 512000 bytes out of a package of little more
             // than 614400, so most of it would have to be fetched again.
             for (int i = 0; i < 5; ++i)
                 fs::remove(g / ("big/" + std::to_string(i) + ".bin"));
         },
         false, false, "full_package: too much broken"},
        {"tampered", [](const fs::path& g) { fs::remove(g / "game.exe"); }, false, true,
         "full_package: FAIL_TO_READ_ZIP_ITEM"},
    };
    FileIndex parsed;
    ASSERT_EQ(parseFileIndex(index.data(), index.size(), package.size(), parsed), SUCCESS);
    std::size_t tamperAt = 0;
    for (const FileIndexEntry& e : parsed.files) {
        // Half way into the compressed data, so the change hits the file's content and not a ZIP
        // header. With data at 1000 and 4000 compressed bytes it would be 3000.
        if (e.path == "game.exe")
            tamperAt = static_cast<std::size_t>(e.data + e.csize / 2);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshInstallation();
        // A new server starts with no handlers and an empty request list, so nothing carries over
        // from the case before.
        cdn = std::make_unique<CdnServer>();
        publish(false);
        // The handler reads this flag at each request: the install must get an intact package, and
        // the faults begin only once it is done.
        bool installing = true;
        cdn->handle(fullPath(), [&](const httplib::Request& req, httplib::Response& res) {
            std::string body = package;
            // Only range requests are spoiled. The fallback asks for the package without a range
            // and gets the intact bytes, which is what lets it succeed.
            if (!installing && req.has_header("Range")) {
                // httplib cuts the response by this list after the handler returns; with the list
                // empty it sends the whole body, as a server without range support does.
                if (c.ignoreRanges)
                    const_cast<httplib::Request&>(req).ranges.clear();
                if (c.tamperRanges)
                    body[tamperAt] ^= 1;  // a mirror's broken copy of the executable
            }
            // The body is the whole package even for a range, so the tampered position counts from
            // the package's start. The change is made in a copy, and the original stays intact for
            // later requests.
            res.set_content(body, "application/zip");
        });
        installGame();
        installing = false;
        c.damage(game());
        testsupport::takeQueuedEvents();

        EXPECT_EQ(check(), SUCCESS);
        EXPECT_EQ(installed(), tree);
        EXPECT_EQ(readFile(game() / "AA.Storage/save.dat"), "player save");
        const auto events =
            testsupport::eventsNamed(testsupport::takeQueuedEvents(), "files.verify");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].get("s@outcome"), c.outcome);
        EXPECT_TRUE(fs::exists(fs::path(installedStampsPath(app_game))))
            << "the reinstalled game is checked again at later starts";
        EXPECT_EQ(CVersionInfo(app_game).version, "2.0")
            << "the record that the package's clean-up removed is written again";
    }
}

TEST_F(FileRepair, PlannedRangesJoinNeighboursOnly) {
    std::vector<FileIndexEntry> entries(4);
    // Start and end of each entry. The first two touch and are joined; the third starts one byte
    // beyond the permitted gap, and the fourth is 100000 bytes behind the third, so both stay
    // separate.
    const std::uint64_t at[][2] = {
        {0, 100}, {100, 250}, {250 + kRangeMergeGap + 1, 400000}, {500000, 600000}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].offset = at[i][0];
        entries[i].data = at[i][0] + 30;
        // The size is chosen so that the entry ends at the second number: for 0 to 100 the data
        // starts at 30 and is 70 bytes long.
        entries[i].csize = at[i][1] - entries[i].data;
    }
    const auto ranges =
        planRepairRanges({&entries[3], &entries[0], &entries[2], &entries[1]}, kRangeMergeGap);
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[0].start, 0u);
    EXPECT_EQ(ranges[0].end, 250u);
    EXPECT_EQ(ranges[0].entries.size(), 2u);
    EXPECT_EQ(ranges[1].start, entries[2].offset);
    EXPECT_EQ(ranges[2].end, 600000u);
}

}  // namespace
}  // namespace updatetest
