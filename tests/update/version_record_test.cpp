// A version record that cannot be saved: the update says so, naming the folder, and what it
// could not record is not downloaded in the first place.
#include "platform/path.h"
#include "platform/seam/platform_seam.h"
#include "tests/support/cdn_server.h"
#include "tests/update/update_fixture.h"
#include "update/component_update.h"
#include "update/update_loader.h"

namespace updatetest {
namespace {

using namespace Launcher;
using platform::seam::Call;
using testsupport::Manifest;
using testsupport::ManifestItem;

// Runs a whole update from 1.0 to 1.5 against a test server while a fault keeps one file from
// being opened for writing. SetUp installs the old file and serves the manifest and the package.
// Each test then injects its fault, which must be in place before update() runs, and checks the
// result code, the number of package requests and the message.
class UnsavedRecord : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        install(app_loader, "1.0", {{"ROviv.exe", "old"}});
        package_ = testsupport::zipPackage({{"ROviv.exe", "new loader"}});
        Manifest m{"app_loader", "1.5"};
        m.full = ManifestItem::of("loader.zip", package_, "zip");
        cdn_.put(servedManifest(app_loader), m.json());
        cdn_.put(servedItem(app_loader, "1.5", "loader.zip"), package_);
        cdn_.start();
        useCdn({cdn_.baseUrl()});
    }
    void TearDown() override {
        // Faults are set through free functions, not through this object, so one left in place
        // could reach the next test.
        platform::seam::clearFaults();
        UpdateTest::TearDown();
    }
    RESULT_CODE update() {
        _UpdateLoader::Async& loader = _UpdateLoader::Async::instance(app_loader);
        loader.run = &driver;
        loader.start();
        return Update(app_loader, &driver);
    }
    std::wstring shownMessage() {
        // showFatal gets only the result code, so the folder in its text comes from elsewhere; the
        // tests call this after update().
        driver.showFatal(FAIL_TO_WRITE_FILE);
        return driver.messages.empty() ? std::wstring() : driver.messages.back().second;
    }
    size_t packageRequests() const {
        return cdn_.count(servedItem(app_loader, "1.5", "loader.zip"));
    }

    testsupport::CdnServer cdn_;
    std::string package_;
};

TEST_F(UnsavedRecord, AFolderThatTakesNoFileEndsTheUpdateBeforeAnyDownload) {
    platform::seam::injectFault({Call::openWrite, L"_check4write"});
    EXPECT_EQ(update(), FAIL_TO_WRITE_FILE);
    EXPECT_EQ(packageRequests(), 0u);
    EXPECT_EQ(testsupport::readTree(loader()), (FileTree{{"ROviv.exe", "old"}}));
    EXPECT_EQ(shownMessage(),
              L"Fatal error FAIL_TO_WRITE_FILE\nThe launcher cannot save its "
              L"version record in the folder " +
                  storage().wstring() + platform::kPathSeparator);
}

TEST_F(UnsavedRecord, ASaveThatFailsAfterTheUpdateIsAnError) {
    // This fault spares _check4write, so the run gets past the early check and fetches the package
    // once before the save fails.
    platform::seam::injectFault({Call::openWrite, L"app_loader_version.json"});
    EXPECT_EQ(update(), FAIL_TO_WRITE_FILE);
    EXPECT_EQ(packageRequests(), 1u);
    EXPECT_EQ(CVersionInfo(app_loader).version, "1.0") << "the record on disk";
    EXPECT_NE(shownMessage().find(L"version record in the folder " + storage().wstring()),
              std::wstring::npos);
}

}  // namespace
}  // namespace updatetest
