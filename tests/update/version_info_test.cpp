/*
 * Checks how version records are read, changed, saved and shared. The fixture sets the module path
 * to a temporary directory, from which the places of the record files follow. Constructing a
 * record reads its file, updateFrom() changes only the object, and save() writes it back, so the
 * tests build a second object to see what reached the disk. The shared instances, the kind names
 * and the version comparison are checked as well.
 */
#include "update/version_info.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/seam/storage_layout_seam.h"
#include "config/storage_layout.h"
#include "platform/path.h"
#include "platform/seam/platform_seam.h"
#include "resources/embed_settings.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace Launcher;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

constexpr wchar_t S = platform::kPathSeparator;

// A launcher installed in a temporary directory with a fresh layout.
class VersionRecords : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops a layout left by an earlier test, so that the paths are worked out from the module
        // path set next.
        Launcher::seam::resetStorageLayout();
        platform::seam::setModulePath(dir.file("launcher.exe"));
    }
    void TearDown() override {
        // Both are reset, so that no later test works with paths into the temporary directory,
        // which is removed with the fixture.
        platform::seam::resetAll();
        Launcher::seam::resetStorageLayout();
    }
    fs::path loaderRecord() const { return dir.path() / "storage" / "app_loader_version.json"; }
    fs::path gameRecord() const { return dir.path() / "Game" / "app_game_version.json"; }

    TempDir dir;
};

TEST_F(VersionRecords, LauncherRecordIsTheBuildVersion) {
    CVersionInfo& record = CVersionInfo::instance(launcher);
    EXPECT_EQ(record.kind, launcher);
    EXPECT_EQ(record.name, "launcher");
    // The launcher's version comes from the build settings and not from a file, hence the empty
    // loadedPath.
    EXPECT_EQ(record.version, build::kBuildVersionSetting);
    EXPECT_EQ(record.loadedPath, L"");
    EXPECT_EQ(&CVersionInfo::instance(launcher), &record);
}

TEST_F(VersionRecords, ComponentRecordsComeFromTheirFiles) {
    writeFile(loaderRecord(), R"({"update":{"version":"1.0.7","path":"/x","arch":"x64"}})");
    writeFile(gameRecord(), R"({"update":{"name":"Game-Name","version":"2024.1"}})");
    // Must exist before the record is constructed, because the load message is logged during
    // construction.
    testsupport::LogCapture log;
    CVersionInfo loader(app_loader);
    EXPECT_EQ(loader.name, "app_loader") << "a record without a name takes its kind's";
    EXPECT_EQ(loader.version, "1.0.7");
    EXPECT_EQ(loader.arch, "x64");
    EXPECT_EQ(loader.loadedPath, loaderRecord().wstring());
    EXPECT_TRUE(log.contains("load from file : " + loaderRecord().string()));
    CVersionInfo game(app_game);
    EXPECT_EQ(game.name, "Game-Name");
    EXPECT_EQ(game.version, "2024.1");
    EXPECT_EQ(game.loadedPath, gameRecord().wstring());
}

TEST_F(VersionRecords, MissingOrBrokenRecordHasNoVersion) {
    CVersionInfo missing(app_game);
    EXPECT_EQ(missing.version, "");
    EXPECT_EQ(missing.name, "app_game");
    // The path is set even though the file is missing, so it tells where the record belongs and
    // not that it was read.
    EXPECT_EQ(missing.loadedPath, gameRecord().wstring());
    // Text that is not JSON gives the same result as a missing file: no version, and the kind's
    // own name.
    writeFile(loaderRecord(), "version=1.0");
    CVersionInfo broken(app_loader);
    EXPECT_EQ(broken.version, "");
    EXPECT_EQ(broken.name, "app_loader");
    CVersionInfo placeholder(none);
    EXPECT_EQ(placeholder.name, "");
    EXPECT_EQ(placeholder.loadedPath, L"");
}

TEST_F(VersionRecords, UpdateFromThenSaveRewritesTheRecord) {
    writeFile(loaderRecord(), R"({"update":{"version":"1.0","arch":"x86"}})");
    CVersionInfo local(app_loader);
    CVersionInfo remote(none);
    // Only the version is set on the remote side. The local arch "x86" must survive both the
    // update and the save.
    remote.version = "1.1";
    // Two trailing separators on purpose: the stored path must lose both and end in "Loader".
    const std::wstring componentDir = dir.dir() + L"Loader" + S + S;
    local.updateFrom(remote, componentDir);
    EXPECT_EQ(local.version, "1.1");
    EXPECT_EQ(local.path, (dir.path() / "Loader").string());
    ASSERT_EQ(local.save(local.loadedPath.c_str()), SUCCESS);
    CVersionInfo reread(app_loader);
    EXPECT_EQ(reread.version, "1.1");
    EXPECT_EQ(reread.path, (dir.path() / "Loader").string());
    EXPECT_EQ(reread.arch, "x86");

    remote.version = "1.2";
    local.updateFrom(remote, L"");
    EXPECT_EQ(local.version, "1.2");
    EXPECT_EQ(local.path, (dir.path() / "Loader").string()) << "no directory keeps the path";
}

// Runs without the fixture, so it uses only the two kinds that read no record file.
TEST(VersionRecordInstances, OneSharedRecordPerKind) {
    CVersionInfo& a = CVersionInfo::instance(none);
    EXPECT_EQ(&CVersionInfo::instance(none), &a);
    EXPECT_NE(&CVersionInfo::instance(launcher), &a);
    EXPECT_EQ(CVersionInfo::instance(launcher).kind, launcher);
}

TEST(VersionNames, KindsAndComparison) {
    EXPECT_STREQ(updateKindName(launcher), "launcher");
    EXPECT_STREQ(updateKindName(app_loader), "app_loader");
    EXPECT_STREQ(updateKindName(app_game), "app_game");
    // 0, 4 and -1 lie outside the three named kinds, and each must give a printable name.
    EXPECT_STREQ(updateKindName(0), "UnknownType");
    EXPECT_STREQ(updateKindName(4), "UnknownType");
    EXPECT_STREQ(updateKindName(-1), "UnknownType");

    // Versions are compared as exact text, not as numbers: a trailing ".0", a space, a leading
    // zero or another letter case makes them different.
    EXPECT_TRUE(isSameVersion("1.2", "1.2"));
    EXPECT_TRUE(isSameVersion("", ""));
    EXPECT_FALSE(isSameVersion("1.2", "1.2.0"));
    EXPECT_FALSE(isSameVersion("1.2", "1.2 "));
    EXPECT_FALSE(isSameVersion("1.02", "1.2"));
    EXPECT_FALSE(isSameVersion("1.2a", "1.2A"));
}

}  // namespace
