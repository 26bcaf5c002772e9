// Component updates against a CDN on loopback serving real packages, patches and manifests.
#include "update/component_update.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/path.h"
#include "tests/update/update_fixture.h"

namespace updatetest {
namespace {

using namespace Launcher;
using testsupport::CdnServer;
using testsupport::Manifest;
using testsupport::ManifestItem;
using testsupport::merged;
using testsupport::readFile;
using testsupport::writeFile;

// Between the two trees both shared files change and data/b.txt appears, so a patch has to rewrite
// and to add. No file is dropped, which is why the tests of the clean-up bring an old-only.txt of
// their own.
const FileTree kOldGame = {{"game.bin", "old game"}, {"data/a.txt", "A1"}};
const FileTree kNewGame = {{"game.bin", "new game"}, {"data/a.txt", "A2"}, {"data/b.txt", "B"}};
// Entries a game update must leave in place. The packages made from kNewGame hold none of them, so
// finding them afterwards shows that the clean-up passed over them, not that the package restored
// them.
const FileTree kPlayerData = {{"AA.Storage/save.dat", "player save"},
                              {"windows/settings.ini", "window size"},
                              {".rum/state", "telemetry state"}};

// Each test installs a component, fills `cdn` with a release and calls run() for the whole update.
// The tests then compare the result code, the files, the record on disk and the server's request
// counts, which together show which path the update took.
class ComponentUpdate : public UpdateTest {
protected:
    // Serves the manifest of `kind` and its item files (file name -> bytes) below the
    // manifest's version directory.
    void publish(UPDATE kind, const Manifest& manifest,
                 const std::map<std::string, std::string>& files) {
        cdn->put(servedManifest(kind), manifest.json());
        for (const auto& [file, bytes] : files)
            cdn->put(servedItem(kind, manifest.version, file), bytes);
    }
    // The game at 2.0: a full package and a patch from 1.0 made against `patchBase`.
    Manifest gameRelease(const FileTree& patchBase, bool withPatch = true) {
        // Kept in the fixture, not in a local, so that a test can plant a package with these
        // bytes, or one of the same size, in the temporary folder before it calls run().
        full = testsupport::zipPackage(kNewGame);
        Manifest m{"app_game", "2.0"};
        m.full = ManifestItem::of("full.zip", full, "zip");
        std::map<std::string, std::string> files{{"full.zip", full}};
        // Without a patch `from` stays empty, so even a game installed at 1.0 has only the full
        // package to go to.
        if (withPatch) {
            patch = testsupport::patchPackage(patchBase, kNewGame);
            // The item describes the patch as made, whatever its base. A `patchBase` other than
            // the installed files therefore gives a patch that downloads intact and fails only
            // when it is applied.
            m.from["1.0"] = ManifestItem::of("from-1.0.rtp", patch, "rtp");
            files["from-1.0.rtp"] = patch;
        }
        publish(app_game, m, files);
        return m;
    }
    // Runs one update from start to end. The server must be up and its address set as the CDN list
    // before the loader starts, because the loader fetches the manifest on its own thread. The
    // loader also gets its driver before it starts. Update() then works from what the loader
    // brought, and its code is returned unchanged, including a failure of the loader.
    RESULT_CODE run(UPDATE kind) {
        cdn->start();
        useCdn({cdn->baseUrl()});
        _UpdateLoader::Async& loader = _UpdateLoader::Async::instance(kind);
        loader.run = &driver;
        loader.start();
        return Update(kind, &driver);
    }
    // The record as the next run reads it.
    static CVersionInfo recordOnDisk(UPDATE kind) { return CVersionInfo(kind); }

    // Tests that loop over cases put a new server here for each one, so request counts start from
    // zero and no earlier release is still served.
    std::unique_ptr<CdnServer> cdn = std::make_unique<CdnServer>();
    std::string full, patch;
};

TEST_F(ComponentUpdate, NothingToDoWhenTheVersionsMatch) {
    // The record says 2.0 while the files are the old ones. If Update() applied anything despite
    // the equal versions, the tree would change and the comparison below would fail.
    install(app_game, "2.0", merged(kOldGame, kPlayerData));
    gameRelease(kOldGame);
    const std::string record = readFile(recordFile(app_game));
    testsupport::LogCapture log;

    EXPECT_EQ(run(app_game), SUCCESS);
    EXPECT_EQ(cdn->requests().size(), 1u) << "only the manifest";
    EXPECT_EQ(filesOf(app_game), merged(kOldGame, kPlayerData)) << "nothing cleaned";
    EXPECT_EQ(readFile(recordFile(app_game)), record) << "record untouched";
    EXPECT_FALSE(driver.isUpdated(app_game));
    EXPECT_TRUE(log.contains("Update(app_game) Not need update : current version(2.0)"));
}

TEST_F(ComponentUpdate, PatchLeadsToTheOfferedVersion) {
    install(app_game, "1.0", merged(kOldGame, kPlayerData));
    gameRelease(kOldGame);
    testsupport::LogCapture log;

    EXPECT_EQ(run(app_game), SUCCESS);
    EXPECT_EQ(filesOf(app_game), merged(kNewGame, kPlayerData));
    // The full package is on the CDN as well, so a count of zero shows that the patch alone did
    // the work.
    EXPECT_EQ(cdn->count(servedItem(app_game, "2.0", "full.zip")), 0u);
    EXPECT_TRUE(driver.isUpdated(app_game));
    EXPECT_TRUE(log.contains("Update(app_game) try to update to 2.0 from 1.0"));
    EXPECT_FALSE(fs::exists(tmp() / "from-1.0.rtp")) << "the package is not kept";
    CVersionInfo after = recordOnDisk(app_game);
    EXPECT_EQ(after.version, "2.0");
    EXPECT_EQ(after.path, game().string()) << "the directory without its final separator";
}

TEST_F(ComponentUpdate, PatchThatDoesNotApplyFallsBackToTheFullPackage) {
    install(app_game, "1.0", merged(kOldGame, kPlayerData));
    // The patch is made against a game.bin that is not installed. Its checksum matches the
    // manifest, so the download succeeds and the failure comes from applying it.
    gameRelease({{"game.bin", "some other build"}});
    testsupport::LogCapture log;

    EXPECT_EQ(run(app_game), SUCCESS);
    EXPECT_TRUE(log.contains("Update(app_game) try to full update"));
    EXPECT_EQ(cdn->count(servedItem(app_game, "2.0", "full.zip")), 1u);
    EXPECT_EQ(filesOf(app_game), merged(kNewGame, kPlayerData));
    // The failed patch is still reported, as exactly one queued event, even though the update as a
    // whole ends in SUCCESS.
    EXPECT_EQ(testsupport::eventsNamed(testsupport::takeQueuedEvents(), "RTPatch.Error").size(),
              1u);
    EXPECT_EQ(recordOnDisk(app_game).version, "2.0");
}

// Failures of the patch path other than a patch that does not apply are returned as they are.
TEST_F(ComponentUpdate, OtherPatchFailuresDoNotFallBack) {
    struct Case {
        const char* what;
        bool patchMissingOnCdn;
        RESULT_CODE expected;
    };
    // One failure before the patch has arrived and one after it. Each has its own result code,
    // which must reach the caller instead of starting a full update.
    const Case cases[] = {
        {"download fails", true, FAIL_TO_DOWNLOAD},
        {"patch library missing", false, CANT_USE_PATCHLIB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshInstallation();
        CdnServer server;
        install(app_game, "1.0", kOldGame);
        const std::string zip = testsupport::zipPackage(kNewGame);
        Manifest m{"app_game", "2.0"};
        m.full = ManifestItem::of("full.zip", zip, "zip");
        m.from["1.0"] = ManifestItem::of("from-1.0.rtp", "patch bytes", "rtp", false);
        server.put(servedManifest(app_game), m.json());
        server.put(servedItem(app_game, "2.0", "full.zip"), zip);
        if (c.patchMissingOnCdn)
            server.handle(servedItem(app_game, "2.0", "from-1.0.rtp"),
                          [](auto&, httplib::Response& res) { res.status = 404; });
        else
            server.put(servedItem(app_game, "2.0", "from-1.0.rtp"), "patch bytes");
        // The patch arrives here, and loading the library is what fails. That is why the
        // placeholder text "patch bytes" is enough as its content.
        if (!c.patchMissingOnCdn)
            platform::seam::injectFault({platform::seam::Call::loadLibrary, L"expapply"});
        server.start();
        useCdn({server.baseUrl()});
        _UpdateLoader::Async::instance(app_game).start();

        EXPECT_EQ(Update(app_game, &driver), c.expected);
        // The full package is served intact in both cases, so zero fetches mean it was not tried,
        // not that it could not be had.
        EXPECT_EQ(server.count(servedItem(app_game, "2.0", "full.zip")), 0u);
        EXPECT_EQ(filesOf(app_game), kOldGame);
        EXPECT_EQ(recordOnDisk(app_game).version, "1.0");
        EXPECT_FALSE(driver.isUpdated(app_game));
    }
}

// What each of three CDNs serves, in list order: a patch or package that fails its checksum
// is fetched from the next CDN; a patch that none serves intact gives way to the full package,
// whose bad copies are passed over the same way, on every CDN of the list.
TEST_F(ComponentUpdate, FilesThatFailTheirChecksumAreFetchedFromTheNextCdn) {
    // Position i in each vector belongs to CDN i. In the first case the patch is bad on CDN 0 and
    // good on CDN 1, so the fetches are 1, 1, 0: the third CDN is not asked, and no full package
    // is needed.
    const struct Case {
        const char* what;
        std::vector<bool> patchIntact, fullIntact;
        std::vector<size_t> patchFetches, fullFetches;
    } cases[] = {
        {"a tampered patch on the first CDN",
         {false, true, true},
         {true, true, true},
         {1, 1, 0},
         {0, 0, 0}},
        {"no intact patch anywhere",
         {false, false, false},
         {true, true, true},
         {1, 1, 1},
         {1, 0, 0}},
        {"an intact full package only on the last CDN",
         {false, false, false},
         {false, false, true},
         {1, 1, 1},
         {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshInstallation();
        install(app_game, "1.0", merged(kOldGame, kPlayerData));
        const std::string zip = testsupport::zipPackage(kNewGame);
        const std::string rtp = testsupport::patchPackage(kOldGame, kNewGame);
        Manifest m{"app_game", "2.0"};
        m.full = ManifestItem::of("full.zip", zip, "zip");
        m.from["1.0"] = ManifestItem::of("from-1.0.rtp", rtp, "rtp");
        // Holding the servers by pointer keeps each one at its address while the vector grows.
        std::vector<std::unique_ptr<CdnServer>> servers;
        std::vector<std::string> bases;
        for (size_t i = 0; i < 3; ++i) {
            auto& server = *servers.emplace_back(std::make_unique<CdnServer>());
            // Every CDN serves the same manifest, made from the intact bytes, so a damaged copy
            // disagrees with it wherever it is served.
            server.put(servedManifest(app_game), m.json());
            // Same size, other bytes.
            std::string badZip = zip, badRtp = rtp;
            // XOR with a nonzero value is sure to change the byte, and the length stays the same.
            // A check of the size alone would accept this copy; only the checksum can refuse it.
            badZip[badZip.size() / 2] ^= 0x5A;
            badRtp[badRtp.size() / 2] ^= 0x5A;
            server.put(servedItem(app_game, "2.0", "full.zip"), c.fullIntact[i] ? zip : badZip);
            server.put(servedItem(app_game, "2.0", "from-1.0.rtp"),
                       c.patchIntact[i] ? rtp : badRtp);
            server.start();
            bases.push_back(server.baseUrl());
        }
        useCdn(bases);
        testsupport::LogCapture log;  // before the loader's thread logs
        _UpdateLoader::Async::instance(app_game).start();

        EXPECT_EQ(Update(app_game, &driver), SUCCESS);
        EXPECT_EQ(filesOf(app_game), merged(kNewGame, kPlayerData));
        EXPECT_EQ(recordOnDisk(app_game).version, "2.0");
        std::vector<size_t> patchFetches, fullFetches;
        for (const auto& server : servers) {
            patchFetches.push_back(server->count(servedItem(app_game, "2.0", "from-1.0.rtp")));
            fullFetches.push_back(server->count(servedItem(app_game, "2.0", "full.zip")));
        }
        EXPECT_EQ(patchFetches, c.patchFetches);
        EXPECT_EQ(fullFetches, c.fullFetches);
        // The full package is first asked for on CDN 0, so a nonzero count there is the same as
        // having fallen back, and the log line must appear in just those cases.
        EXPECT_EQ(log.contains("Update(app_game) try to full update"), c.fullFetches[0] != 0);
        EXPECT_FALSE(fs::exists(tmp() / "from-1.0.rtp.part"));
    }
}

TEST_F(ComponentUpdate, NoPatchForTheInstalledVersionUsesTheFullPackage) {
    struct Case {
        const char* installed;  // "" installs no record
        const char* reason;
    };
    // The release has a patch from 1.0 only. Neither 1.1 nor a missing record matches it, so both
    // go to the full package. `reason` is the text the log shows as the starting version, with
    // words in place of an empty one.
    const Case cases[] = {{"1.1", "1.1"}, {"", "empty version"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installed);
        freshInstallation();
        cdn = std::make_unique<CdnServer>();
        install(app_game, c.installed, kOldGame);
        gameRelease(kOldGame);
        testsupport::LogCapture log;

        EXPECT_EQ(run(app_game), SUCCESS);
        EXPECT_TRUE(
            log.contains(std::string("Update(app_game) try to update to 2.0 from ") + c.reason));
        EXPECT_TRUE(log.contains("Update(app_game) try to full update"));
        EXPECT_EQ(cdn->count(servedItem(app_game, "2.0", "from-1.0.rtp")), 0u);
        EXPECT_EQ(filesOf(app_game), kNewGame);
        EXPECT_EQ(recordOnDisk(app_game).version, "2.0");
    }
}

// The installed version is 1.0, for which gameRelease() would otherwise offer a patch, so the
// missing `from` entry is what decides here.
TEST_F(ComponentUpdate, ManifestWithoutFromUsesTheFullPackage) {
    install(app_game, "1.0", kOldGame);
    gameRelease(kOldGame, false);
    EXPECT_EQ(run(app_game), SUCCESS);
    EXPECT_EQ(filesOf(app_game), kNewGame);
}

TEST_F(ComponentUpdate, FullGameUpdateKeepsThePlayersDataAndRemovesEverythingElse) {
    install(app_game, "", merged(merged(kOldGame, kPlayerData), {{"old-only.txt", "gone"}}));
    // The package brings a file into windows, a folder that also holds a kept file. The result
    // must have both: settings.ini from before and new.ini from the package.
    full = testsupport::zipPackage(merged(kNewGame, {{"windows/new.ini", "from the package"}}));
    Manifest m{"app_game", "2.0"};
    m.full = ManifestItem::of("full.zip", full, "zip");
    publish(app_game, m, {{"full.zip", full}});
    testsupport::LogCapture log;

    EXPECT_EQ(run(app_game), SUCCESS);
    EXPECT_EQ(filesOf(app_game),
              merged(merged(kNewGame, kPlayerData), {{"windows/new.ini", "from the package"}}));
    // The logged directory ends with a separator, which game() does not have, so it is added here.
    EXPECT_TRUE(log.contains("clean dest " + game().string() +
                             static_cast<char>(platform::kPathSeparator)));
    EXPECT_TRUE(fs::is_empty(backup())) << "nothing waits in the backup";
}

// Opening the package, reading its names and checking the space come before the clean-up: a
// package that cannot be installed leaves the installed game as it was.
TEST_F(ComponentUpdate, RefusedFullPackageLeavesTheInstalledGameAsItWas) {
    // 104857600 is 100 MiB. The "does not fit" case leaves 1000 bytes more than that free, far
    // above twice the size of its package of roughly 100 KB. The space check before the download
    // therefore passes, and the refusal comes from the check before unpacking.
    constexpr std::uint64_t kMargin = 104857600;
    // Random bytes hardly compress, so big.pak needs about 100000 bytes both in the package and
    // unpacked.
    const FileTree bigger = merged(kNewGame, {{"big.pak", testsupport::randomBytes(100000, 7)}});
    const std::string good = testsupport::zipPackage(bigger);
    // Each call overwrites the same made.zip. The cases hold the bytes that were read back, so
    // they do not depend on the file once the table is built.
    auto zipOf = [&](const std::vector<testsupport::ZipEntrySpec>& entries) {
        const fs::path path = root.path() / "made.zip";
        testsupport::writeZip(path, entries);
        return readFile(path);
    };
    testsupport::ZipEntrySpec bomb = testsupport::unixFile("bomb.bin", "");
    // The entry is empty but declares 2^50 bytes, 1 PiB. The package itself is tiny and passes the
    // download's space check, so only the declared size can cause the refusal.
    bomb.declaredSize = 1ull << 50;
    // Cutting 30 bytes removes the end record of the zip, which is at least 22 bytes long and
    // comes last, so the archive cannot be opened. A case without `freeBytes` runs against the
    // space the disk really has.
    const struct Case {
        const char* what;
        std::string package;
        std::optional<std::uint64_t> freeBytes;
        RESULT_CODE expected;
    } cases[] = {
        {"truncated", good.substr(0, good.size() - 30), std::nullopt, FAIL_TO_OPEN_ZIP_FILE},
        {"not a zip", "plain text", std::nullopt, FAIL_TO_OPEN_ZIP_FILE},
        {"hostile name",
         zipOf({testsupport::unixFile("a.txt", "a"), testsupport::unixFile("../evil.txt", "x")}),
         std::nullopt, FAIL_TO_UNZIP},
        {"does not fit", good, kMargin + 1000, NOT_ENOUGH_DISK_FREE_SPACE},
        {"declares more than the disk holds", zipOf({bomb}), std::nullopt,
         NOT_ENOUGH_DISK_FREE_SPACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshInstallation();
        cdn = std::make_unique<CdnServer>();
        install(app_game, "1.0", merged(kOldGame, kPlayerData));
        const FileTree before = testsupport::readTree(game());
        Manifest m{"app_game", "2.0"};
        // The item is made from the bad bytes themselves, so size and checksum agree and each
        // package gets through the download. What is tested is the refusal while installing.
        m.full = ManifestItem::of("full.zip", c.package, "zip");
        publish(app_game, m, {{"full.zip", c.package}});
        platform::seam::setFreeBytes(c.freeBytes);
        EXPECT_EQ(run(app_game), c.expected);
        // Taken back at once, so that the pretended free space does not carry over into the next
        // case.
        platform::seam::setFreeBytes(std::nullopt);
        EXPECT_EQ(testsupport::readTree(game()), before);
        EXPECT_EQ(recordOnDisk(app_game).version, "1.0");
        EXPECT_FALSE(fs::exists(root.path() / "evil.txt"));
    }
}

TEST_F(ComponentUpdate, FullAppLoaderUpdateEmptiesItsDirectory) {
    // AA.Storage survives a game update but not this one: which entries are kept depends on the
    // component. The new tree must hold the package's single file and nothing else.
    install(app_loader, "1.0", {{"ROviv.exe", "old"}, {"AA.Storage/x", "not kept here"}});
    full = testsupport::zipPackage({{"ROviv.exe", "new loader"}});
    Manifest m{"app_loader", "1.5"};
    m.full = ManifestItem::of("loader.zip", full, "zip");
    publish(app_loader, m, {{"loader.zip", full}});

    EXPECT_EQ(run(app_loader), SUCCESS);
    EXPECT_EQ(testsupport::readTree(loader()), (FileTree{{"ROviv.exe", "new loader"}}));
    CVersionInfo after = recordOnDisk(app_loader);
    EXPECT_EQ(recordFile(app_loader), storage() / "app_loader_version.json");
    EXPECT_EQ(after.version, "1.5");
    EXPECT_EQ(after.path, loader().string());
}

// The launcher lives in the installation directory itself, next to files that are not its own, so
// a full update only writes over what the package contains. It also leaves no
// launcher_version.json there.
TEST_F(ComponentUpdate, FullLauncherUpdateRemovesNothing) {
    install(launcher, "", {{"keep.txt", "mine"}, {"launcher.ini", "[config]"}});
    full = testsupport::zipPackage({{"launcher.exe", "new launcher"}});
    Manifest m{"launcher", "9.9.9"};
    m.full = ManifestItem::of("launcher.zip", full, "zip");
    publish(launcher, m, {{"launcher.zip", full}});

    EXPECT_EQ(run(launcher), SUCCESS);
    FileTree after = testsupport::readTree(installDir());
    EXPECT_EQ(after["keep.txt"], "mine");
    EXPECT_EQ(after["launcher.ini"], "[config]");
    EXPECT_EQ(after["launcher.exe"], "new launcher");
    EXPECT_TRUE(driver.isUpdated(launcher));
    EXPECT_FALSE(fs::exists(installDir() / "launcher_version.json"));
}

TEST_F(ComponentUpdate, NotWritableNeedsARerunBeforeAnyDownload) {
    install(app_game, "1.0", kOldGame);
    gameRelease(kOldGame);
    // With this value Update() ends in NEED_RERUN. The manifest is still fetched, since it tells
    // whether an update is due at all, but the package is not.
    driver.writable = 1;
    EXPECT_EQ(run(app_game), NEED_RERUN);
    EXPECT_EQ(cdn->requests().size(), 1u) << "only the manifest";
    EXPECT_EQ(filesOf(app_game), kOldGame);
}

TEST_F(ComponentUpdate, CancelDuringThePackageDownloadKeepsThePackage) {
    install(app_game, "", kOldGame);
    // Random bytes are enough, because the download never completes and nothing tries to open them
    // as a zip.
    const std::string zip = testsupport::randomBytes(200000, 7);
    Manifest m{"app_game", "2.0"};
    m.full = ManifestItem::of("full.zip", zip, "zip");
    cdn->put(servedManifest(app_game), m.json());
    cdn->handle(servedItem(app_game, "2.0", "full.zip"), [&](auto&, httplib::Response& res) {
        // The response announces 200000 bytes, sends 50000 and then holds the connection open
        // without sending more. The client is left waiting in the middle of a transfer, which is
        // the state the cancellation has to end.
        res.set_content_provider(zip.size(), "application/zip",
                                 [this, zip](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset == 0 && !sink.write(zip.data(), 50000))
                                         return false;
                                     cdn->server().waitOrStop(60000);
                                     return false;
                                 });
    });
    const fs::path part = tmp() / "full.zip.part";
    // Cancelled once the download has written all 50,000 bytes the server sends (a quarter
    // of the package): what reached the file by then is what must stay.
    std::promise<void> allWritten;
    // A promise may be fulfilled only once, and a second set_value() would throw. Progress can be
    // reported repeatedly at or above a quarter, so exchange() lets only the first such report
    // through.
    std::atomic<bool> told{false};
    driver.onProgress = [&](float fraction) {
        // 50000 of 200000 is exactly 0.25, which a float holds without rounding, so the comparison
        // is met as soon as the last byte sent has been counted.
        if (fraction >= 0.25f && !told.exchange(true))
            allWritten.set_value();
    };
    std::thread canceller([&] {
        // The wait is bounded so that a download which never reaches a quarter is cancelled too.
        // The test then fails on its checks instead of hanging.
        allWritten.get_future().wait_for(std::chrono::seconds(30));
        driver.requestCancel();
        driver.cancelAll();
    });
    RESULT_CODE r = run(app_game);
    // The thread uses locals of this test by reference, so it must have ended before they go out
    // of scope.
    canceller.join();

    EXPECT_EQ(r, USERCANCELED);
    EXPECT_EQ(fs::file_size(part), 50000u) << "the partial package stays for a later resume";
    EXPECT_EQ(filesOf(app_game), kOldGame);
    EXPECT_EQ(cdn->count(servedItem(app_game, "2.0", "full.zip")), 1u) << "no second attempt";
}

TEST_F(ComponentUpdate, ChecksumMismatchIsRefusedAndNothingIsApplied) {
    install(app_game, "", merged(kOldGame, {{"old-only.txt", "still here"}}));
    full = testsupport::zipPackage(kNewGame);
    Manifest m{"app_game", "2.0"};
    m.full = ManifestItem::of("full.zip", full, "zip");
    // Only the checksum is replaced. The size still fits, so the package is downloaded in full
    // before it is refused.
    m.full->checksum = testsupport::sha256Hex("something else");
    publish(app_game, m, {{"full.zip", full}});
    testsupport::LogCapture log;

    EXPECT_EQ(run(app_game), INVALID_FILE);
    // With a single CDN in the list the second attempt goes to the same server, hence two fetches
    // before INVALID_FILE is returned.
    EXPECT_EQ(cdn->count(servedItem(app_game, "2.0", "full.zip")), 2u)
        << "the second attempt fetches it again";
    EXPECT_EQ(filesOf(app_game), merged(kOldGame, {{"old-only.txt", "still here"}}))
        << "not even cleaned";
    EXPECT_FALSE(fs::exists(tmp() / "full.zip"));
    EXPECT_TRUE(log.contains("checksum mismatch " + (tmp() / "full.zip.part").string() +
                             " : expected " + m.full->checksum + ", got " +
                             testsupport::sha256Hex(full)));
    EXPECT_EQ(recordOnDisk(app_game).version, "");
}

TEST_F(ComponentUpdate, StalePackageWithTheRightSizeIsFetchedAgain) {
    install(app_game, "", kOldGame);
    gameRelease(kOldGame, false);
    // full.size() is known only after gameRelease() has built the package, so the stale file has
    // to be written after it.
    writeFile(tmp() / "full.zip", std::string(full.size(), 'x'));

    EXPECT_EQ(run(app_game), SUCCESS);
    EXPECT_EQ(cdn->count(servedItem(app_game, "2.0", "full.zip")), 1u);
    EXPECT_EQ(filesOf(app_game), kNewGame);
}

TEST_F(ComponentUpdate, CompletePackageFromAnEarlierRunIsUsedWithoutTransfer) {
    install(app_game, "", kOldGame);
    gameRelease(kOldGame, false);
    // The same bytes as the published package, under its final name. They match the manifest, so
    // the update goes straight to installing them.
    writeFile(tmp() / "full.zip", full);

    EXPECT_EQ(run(app_game), SUCCESS);
    EXPECT_EQ(cdn->count(servedItem(app_game, "2.0", "full.zip")), 0u);
    EXPECT_EQ(filesOf(app_game), kNewGame);
}

TEST_F(ComponentUpdate, LoaderFailureIsTheResult) {
    // No release is published; the manifest request itself fails, and that failure must come back
    // from Update() as the result.
    cdn->handle(servedManifest(app_game), [](auto&, httplib::Response& res) { res.status = 500; });
    EXPECT_EQ(run(app_game), FAIL_TO_DOWNLOAD_CONFIG);
    EXPECT_EQ(Update(app_loader, &driver), NOT_COMPLETE) << "a loader that never started";
}

// Sizes beyond 4 GiB: twice the size is required free, computed without wrapping.
TEST_F(ComponentUpdate, LargePackagesNeedTwiceTheirSizeFree) {
    EXPECT_EQ(requiredTmpSpace(5368709120), 10737418240u);
    // Twice INT64_MAX is 2^64 - 2, which still fits an unsigned 64-bit value, so no valid signed
    // size can make the doubling wrap.
    EXPECT_EQ(requiredTmpSpace(INT64_MAX), 2u * static_cast<std::uint64_t>(INT64_MAX));
    EXPECT_EQ(requiredTmpSpace(0), 0u);

    CUpdateINFO::Item item;
    item.url = "/m/app_game/2.0/huge.zip";
    item.size = 5368709120;                    // 5 GiB: twice is 2 GiB modulo 2^32
    // 6 GiB lies between the 10 GiB really needed and the 2 GiB a 32-bit product would give, so a
    // wrapped calculation would let the download begin.
    platform::seam::setFreeBytes(6442450944);  // 6 GiB
    // No CDN is started for this call: the refusal has to come before any transfer.
    EXPECT_EQ(applyItem(&item, game().wstring() + L"/", BeforeApply(), &driver),
              NOT_ENOUGH_DISK_FREE_SPACE);
    EXPECT_FALSE(fs::exists(tmp() / "huge.zip.part")) << "nothing was downloaded";
}

TEST(PackageFileName, IsTheLastPartOfTheUrl) {
    // Both kinds of slash and a space end the part before the name, so "/m/a b.zip" gives b.zip. A
    // trailing slash, "." and ".." give an empty name, since none of them names a file.
    const std::pair<const char*, const wchar_t*> cases[] = {
        {"/m/app_game/2.0/full.zip", L"full.zip"},
        {"full.zip", L"full.zip"},
        {"/m/a b.zip", L"b.zip"},
        {"/m\\win\\full.zip", L"full.zip"},
        {"/m/2.0/", L""},
        {"", L""},
        {"/m/..", L""},
        {"/m/.", L""},
        {"/", L""},
    };
    for (const auto& [url, name] : cases)
        EXPECT_EQ(packageFileName(url), name) << url;
}

TEST_F(ComponentUpdate, ItemWithoutUsableFileNameIsInvalid) {
    CUpdateINFO::Item item;
    // The URL ends in a slash, so packageFileName() yields an empty name and there is nothing to
    // store the download under. A null item gets the same code.
    item.url = "/m/app_game/2.0/";
    EXPECT_EQ(applyItem(&item, game().wstring() + L"/", BeforeApply(), &driver), INVALID_ITEM);
    EXPECT_EQ(applyItem(nullptr, game().wstring() + L"/", BeforeApply(), &driver), INVALID_ITEM);
}

TEST_F(ComponentUpdate, UnknownItemTypeIsNotImplemented) {
    // The file exists, so the result can only come from the type, not from a package that is
    // missing.
    writeFile(tmp() / "x.bin", "bytes");
    EXPECT_EQ(_applyPatch(7, (tmp() / "x.bin").wstring(), game().wstring() + L"/", &driver),
              NOT_IMPLEMENT);
}

}  // namespace
}  // namespace updatetest
