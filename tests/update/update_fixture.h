#pragma once
// What the update tests share: a launcher installed in a temporary directory with its brand
// configuration, version records reloaded from there, manifest paths and a CDN list pointed
// at loopback servers, the patch library beside the launcher, and the telemetry queue and
// log lines of the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/fallbacks.h"
#include "config/resources.h"
#include "config/seam/storage_layout_seam.h"
#include "config/storage_layout.h"
#include "config/url_config.h"
#include "core/components.h"
#include "expapply/build_paths.h"
#include "platform/library.h"
#include "platform/seam/platform_seam.h"
#include "tests/support/apply_fixtures.h"
#include "tests/support/cdn_server.h"
#include "tests/support/fixture_release.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_driver.h"
#include "update/component_update.h"
#include "update/update_loader.h"
#include "update/version_info.h"

namespace updatetest {

namespace fs = std::filesystem;
using Launcher::UPDATE;
using testsupport::FileTree;

// Below every CDN base URL the tests use.
inline constexpr char kCdnPrefix[] = "/cdn";

inline std::string kindName(UPDATE kind) {
    return Launcher::updateKindName(kind);
}
// The manifest path of the URL configuration (relative to a CDN base).
inline std::string manifestPath(UPDATE kind) {
    return "/m/" + kindName(kind) + "/" + kindName(kind) + ".json?_=1";
}
// The paths the server sees.
inline std::string servedManifest(UPDATE kind) {
    return std::string(kCdnPrefix) + "/m/" + kindName(kind) + "/" + kindName(kind) + ".json";
}
inline std::string servedItem(UPDATE kind, const std::string& version, const std::string& file) {
    return std::string(kCdnPrefix) + "/m/" + kindName(kind) + "/" + version + "/" + file;
}

// A layout, configuration and records of their own for every test.
class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedCwd_ = fs::current_path();
        freshInstallation();
    }
    void TearDown() override {
        Launcher::_UpdateLoader::Async::clearAll();
        Launcher::URLConfig::cdnUrls().clearAll();
        platform::seam::resetAll();
        Launcher::seam::resetStorageLayout();
        // The patch library works in the directory it patches.
        std::error_code ec;
        fs::current_path(savedCwd_, ec);
    }

    // A new launcher installation and application-data folder (SetUp makes the first; a
    // table of cases makes one per case): configuration, records, manifest paths, an empty
    // CDN list, no loaders, no faults, no queued events.
    void freshInstallation() { useInstallation(root.path() / ("case" + std::to_string(++cases_))); }
    // The installation below `base` ("install" and "appdata"), created when missing.
    void useInstallation(const fs::path& base) {
        Launcher::_UpdateLoader::Async::clearAll();
        platform::seam::resetAll();
        Launcher::seam::resetStorageLayout();
        base_ = base;
        fs::create_directories(base_ / "install");
        fs::create_directories(base_ / "appdata");
        platform::seam::setModulePath((base_ / "install" / "launcher.exe").wstring());
        platform::seam::setSpecialFolder(platform::SpecialFolder::appData,
                                         (base_ / "appdata").wstring());
        Launcher::Config::instance().clear();
        ASSERT_EQ(Launcher::Config::instance().loadString(
                      R"({"config":{"brandId":"CORVCOM","clientId":"CORVCOM","pathId":"CORVCOM",)"
                      R"("environment":"live","arch":"unified","language":"en"}})"),
                  Launcher::SUCCESS);
        Launcher::UpdateJSONs& paths = Launcher::UpdateJSONs::instance();
        for (const Launcher::ComponentRow& row : Launcher::components())
            paths.path(row.kind) = manifestPath(row.kind);
        Launcher::URLConfig::cdnUrls().clearAll();
        for (const Launcher::ComponentRow& row : Launcher::components())
            reloadRecord(row.kind);
        const fs::path library = installDir() / platform::libraryFileName(L"expapply.dll");
        if (!fs::exists(library))
            fs::copy_file(EXPAPPLY_BUILD_LIBRARY, library);
        testsupport::takeQueuedEvents();
    }

    // The shared record of a kind, read again from this test's installation.
    static void reloadRecord(UPDATE kind) {
        Launcher::CVersionInfo& record = Launcher::CVersionInfo::instance(kind);
        record.clear();
        if (!Launcher::componentRow(kind)->recordFile) {
            record.loadString(
                Launcher::loadResourceText(Launcher::kLauncherVersionResource).c_str());
        } else {
            record.loadFile(Launcher::CVersionInfo::recordPath(kind).c_str());
        }
        if (record.name.empty())
            record.name = Launcher::updateKindName(kind);
    }

    // The component's files and, for the app loader and the game, a record of `version` (no
    // record when it is empty).
    void install(UPDATE kind, const std::string& version, const FileTree& files) {
        testsupport::writeTree(dirOf(kind), files);
        if (!version.empty() && kind != Launcher::launcher) {
            const fs::path record(Launcher::CVersionInfo::recordPath(kind));
            fs::create_directories(record.parent_path());
            testsupport::writeFile(record, R"({"update":{"name":")" + kindName(kind) +
                                               R"(","version":")" + version + R"("}})");
        }
        reloadRecord(kind);
    }

    // The CDN list: these servers, in order.
    static void useCdn(const std::vector<std::string>& bases) {
        Launcher::URLConfig::cdnUrls().clearAll();
        for (const std::string& base : bases)
            Launcher::URLConfig::cdnUrls().add(base + kCdnPrefix, false);
    }

    const fs::path& base() const { return base_; }
    fs::path installDir() const { return base_ / "install"; }
    fs::path game() const { return installDir() / "Game"; }
    fs::path loader() const { return installDir() / "Loader"; }
    fs::path storage() const { return installDir() / "storage"; }
    fs::path tmp() const { return fs::path(Launcher::tmpDir()); }
    fs::path backup() const { return fs::path(Launcher::backupDir()); }
    fs::path dirOf(UPDATE kind) const { return fs::path(Launcher::componentDir(kind)); }
    static fs::path recordFile(UPDATE kind) {
        return fs::path(Launcher::CVersionInfo::recordPath(kind));
    }

    // The component's files without its record.
    FileTree filesOf(UPDATE kind) const {
        FileTree tree = testsupport::readTree(dirOf(kind));
        tree.erase("app_game_version.json");
        tree.erase("libexpapply.so");
        return tree;
    }

    testsupport::TempDir root;
    testsupport::TestDriver driver;

private:
    fs::path savedCwd_;
    fs::path base_;
    int cases_ = 0;
};

}  // namespace updatetest
