// The update steps of the driver as this subsystem fills them, run by the worker.
#include "win/run_stages.h"

#include "tests/update/update_fixture.h"

namespace updatetest {
namespace {

using namespace Launcher;
using testsupport::CdnServer;
using testsupport::Manifest;
using testsupport::ManifestItem;

class UpdateSequence : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        // Emptied after the base set-up, so that no portal or image entry takes part in the run
        // and the test's own CDN remains the source.
        URLConfig::portalUrls().clearAll();
        inGameImages().clear();
    }
    // A manifest of `version` with a full package of `files`.
    void publish(UPDATE kind, const std::string& version, const FileTree& files) {
        // The same bytes go into the manifest item and into the served file, so the two agree.
        // Building them separately could make the package differ from its description.
        const std::string zip = testsupport::zipPackage(files);
        Manifest m{kindName(kind), version};
        m.full = ManifestItem::of("full.zip", zip, "zip");
        cdn.put(servedManifest(kind), m.json());
        cdn.put(servedItem(kind, version, "full.zip"), zip);
    }
    // Call this after the publish() calls or handlers of a test; the base URL is read only once
    // the server has started.
    void serve() {
        cdn.start();
        useCdn({cdn.baseUrl()});
    }
    CdnServer cdn;
};

TEST_F(UpdateSequence, RunUpdatesTheComponentsAndClearsUp) {
    const std::string launcherVersion = CVersionInfo::instance(launcher).version;
    // Publishing the version that is already running makes the launcher count as up to date. Its
    // package is therefore never requested, which the count of 0 below confirms.
    publish(launcher, launcherVersion, {{"launcher.exe", "unused"}});
    publish(app_loader, "1.5", {{"ROviv.exe", "loader"}});
    publish(app_game, "2.0", {{"game.bin", "game"}});
    serve();

    driver.runWorker();
    EXPECT_EQ(driver.posted, (std::vector<RESULT_CODE>{SUCCESS}));
    EXPECT_EQ(cdn.count(servedItem(launcher, launcherVersion, "full.zip")), 0u);
    EXPECT_EQ(testsupport::readTree(loader()), (FileTree{{"ROviv.exe", "loader"}}));
    EXPECT_EQ(filesOf(app_game), (FileTree{{"game.bin", "game"}}));
    // New objects are built instead of using instance(), so the versions come from the saved
    // records and not from shared objects in memory.
    EXPECT_EQ(CVersionInfo(app_loader).version, "1.5");
    EXPECT_EQ(CVersionInfo(app_game).version, "2.0");
    EXPECT_FALSE(fs::exists(tmp())) << "removed after success";
    EXPECT_EQ(_UpdateLoader::Async::instance(app_game).result(), NOT_COMPLETE)
        << "the worker cleared the loaders";
}

TEST_F(UpdateSequence, ChangedLauncherNeedsARerunBeforeTheOtherComponents) {
    // This version differs from the running one, so the launcher is replaced and the run stops
    // with NEED_RERUN.
    publish(launcher, "9.9.9", {{"launcher.exe", "new launcher"}});
    publish(app_loader, "1.5", {{"ROviv.exe", "loader"}});
    publish(app_game, "2.0", {{"game.bin", "game"}});
    serve();

    driver.runWorker();
    EXPECT_EQ(driver.posted, (std::vector<RESULT_CODE>{NEED_RERUN}));
    EXPECT_EQ(testsupport::readFile(installDir() / "launcher.exe"), "new launcher");
    // Both other packages are available, so zero requests mean that the run held back and not that
    // a download failed.
    EXPECT_EQ(cdn.count(servedItem(app_loader, "1.5", "full.zip")), 0u);
    EXPECT_EQ(cdn.count(servedItem(app_game, "2.0", "full.zip")), 0u);
    EXPECT_FALSE(fs::exists(game()));
}

TEST_F(UpdateSequence, FailedManifestEndsTheRun) {
    // All three manifests fail, so the outcome does not depend on which one is looked at first.
    cdn.handle(servedManifest(launcher), [](auto&, httplib::Response& res) { res.status = 404; });
    cdn.handle(servedManifest(app_loader), [](auto&, httplib::Response& res) { res.status = 404; });
    cdn.handle(servedManifest(app_game), [](auto&, httplib::Response& res) { res.status = 404; });
    serve();
    driver.runWorker();
    // The vector holds exactly one code: the run posts the failure and no later result after it.
    EXPECT_EQ(driver.posted, (std::vector<RESULT_CODE>{FAIL_TO_DOWNLOAD_CONFIG}));
}

}  // namespace
}  // namespace updatetest
