#include "config/config_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "config/config.h"
#include "config/seam/storage_layout_seam.h"
#include "config/storage_layout.h"
#include "platform/seam/platform_seam.h"
#include "platform/system.h"
#include "resources/embed_settings.h"
#include "tests/support/temp_dir.h"

namespace {

using Launcher::Config;
using testsupport::TempDir;
using testsupport::writeFile;

std::string detectedArch() {
    return platform::runsX64Programs() ? "x64" : "x86";
}

// Compares only the last two parts of the path, resources/brand_config.json, so the place where
// the sources are kept does not matter.
bool buildEmbedsTheRepositoryBrandFile() {
    return std::filesystem::path(Launcher::build::kBrandConfigFile).filename() ==
               "brand_config.json" &&
           std::filesystem::path(Launcher::build::kBrandConfigFile).parent_path().filename() ==
               "resources";
}

// A launcher placed in a temporary directory, with a fresh brand configuration.
class LauncherConfigStep : public ::testing::Test {
protected:
    void SetUp() override {
        Launcher::seam::resetStorageLayout();
        // Naming launcher.exe in dir as the running module makes dir the directory in which
        // launcher.ini and launcher_config.json are looked up.
        platform::seam::setModulePath(dir.file("launcher.exe"));
        Config::instance().clear();
    }
    // The module path, the faults and the storage layout outlive the fixture, so they are reset
    // for whatever test runs next.
    void TearDown() override {
        platform::seam::resetAll();
        Launcher::seam::resetStorageLayout();
    }
    void writeIni(const std::string& text) { writeFile(dir.path() / "launcher.ini", text); }

    TempDir dir;
};

TEST_F(LauncherConfigStep, EmbeddedDefaultsWithoutIni) {
    // The values below are those of the repository's brand file and say nothing about a build that
    // embeds another one.
    if (!buildEmbedsTheRepositoryBrandFile())
        GTEST_SKIP() << "this build embeds another brand file";
    ASSERT_EQ(Launcher::loadEmbeddedConfig(), Launcher::SUCCESS);
    const Config& c = Config::instance();
    EXPECT_EQ(c.brandId, "CORVCOM");
    EXPECT_EQ(c.clientId, "CORVCOM");
    EXPECT_EQ(c.name, "Corvina");
    EXPECT_EQ(c.environment, "live");
    EXPECT_EQ(c.environmentKind, 1);
    EXPECT_EQ(c.language, "en");
    EXPECT_EQ(c.siteId, "");
    EXPECT_EQ(c.pathId, "CORVCOM");
    EXPECT_EQ(c.storageId, L"CORVCOM");
    EXPECT_EQ(c.arch, "unified");
    EXPECT_EQ(c.tag, "");
    // "unified" names no concrete architecture, so the one for the app loader is detected from the
    // system.
    EXPECT_EQ(c.appLoaderArch, detectedArch());
    EXPECT_TRUE(c.isAutoDetectAppLoaderArch);
}

TEST_F(LauncherConfigStep, IniOverridesLanguageTagAndArch) {
    // Section and key names match in any case, spaces around keys and values are dropped, and the
    // quotes around the tag are removed while its comma and inner space stay. arch=x86 has no
    // effect because it stands in another section.
    writeIni(
        "; comment\r\n[Other]\r\narch=x86\r\n[CONFIG]\r\n Language = fr \r\n"
        "tag=\"beta, eu\"\r\nARCH=x64\r\nenvironment=dr\r\nbrandId=zzz\r\n");
    ASSERT_EQ(Launcher::loadEmbeddedConfig(), Launcher::SUCCESS);
    const Config& c = Config::instance();
    EXPECT_EQ(c.language, "fr");
    EXPECT_EQ(c.tag, "beta, eu");
    EXPECT_EQ(c.arch, "x64");
    EXPECT_EQ(c.appLoaderArch, "x64");
    EXPECT_FALSE(c.isAutoDetectAppLoaderArch);
    // Brand ids are stored in upper case, so a zzz taken over by mistake would appear as ZZZ.
    EXPECT_NE(c.brandId, "ZZZ") << "only the three keys are read";
    EXPECT_NE(c.environment, "dr");
}

TEST_F(LauncherConfigStep, MissingOrBrokenIniChangesNothing) {
    // This load runs without an ini file and supplies the values that each file below must leave
    // unchanged.
    ASSERT_EQ(Launcher::loadEmbeddedConfig(), Launcher::SUCCESS);
    const std::string language = Config::instance().language;
    const std::string arch = Config::instance().arch;
    const std::string appLoaderArch = Config::instance().appLoaderArch;
    const std::string tag = Config::instance().tag;
    using namespace std::string_literals;
    // Empty values do not replace the defaults, and [configuration] does not pass for [config].
    // The s suffix keeps the text behind the leading NUL byte, where a plain literal would appear
    // to end.
    const std::optional<std::string> inis[] = {
        std::nullopt,  // no file
        ""s,
        "language=fr\narch=x64\n"s,  // before any section
        "[config]\nlanguage=\narch=\ntag=\n"s,
        "[configuration]\nlanguage=fr\n"s,
        "\x00\xff\xfe[config\x01\nlanguage\n"s,
    };
    for (const auto& ini : inis) {
        SCOPED_TRACE(ini ? *ini : "(no file)");
        // Removing the file first keeps the case without a file independent of its position in the
        // list.
        std::filesystem::remove(dir.path() / "launcher.ini");
        if (ini)
            writeIni(*ini);
        Config::instance().clear();
        ASSERT_EQ(Launcher::loadEmbeddedConfig(), Launcher::SUCCESS);
        EXPECT_EQ(Config::instance().language, language);
        EXPECT_EQ(Config::instance().arch, arch);
        EXPECT_EQ(Config::instance().tag, tag);
        EXPECT_EQ(Config::instance().appLoaderArch, appLoaderArch);
    }
}

TEST_F(LauncherConfigStep, UnreadableIniChangesNothing) {
    writeIni("[config]\nlanguage=fr\n");
    // The file itself is valid, so only the failed read keeps "fr" out. The load counts as
    // successful all the same.
    platform::seam::injectFault({platform::seam::Call::openRead, L"launcher.ini"});
    ASSERT_EQ(Launcher::loadEmbeddedConfig(), Launcher::SUCCESS);
    EXPECT_NE(Config::instance().language, "fr");
}

TEST_F(LauncherConfigStep, IniArchUnifiedKeepsDetection) {
    writeIni("[config]\narch=Unified\n");
    ASSERT_EQ(Launcher::loadEmbeddedConfig(), Launcher::SUCCESS);
    // The spelling from the file is kept, while the comparison with "unified" ignores case.
    EXPECT_EQ(Config::instance().arch, "Unified");
    EXPECT_TRUE(Config::instance().isAutoDetectAppLoaderArch);
}

TEST_F(LauncherConfigStep, PlatformNeutralStepReadsLauncherConfigJson) {
    std::wstring path = Launcher::inLauncherDir(Launcher::kLauncherConfigName);
    // The file does not exist yet, and a missing file gives the same code as one that cannot be
    // parsed.
    EXPECT_EQ(Launcher::loadBrandConfigFile(path), Launcher::FAIL_TO_PARSE_JSON);
    writeFile(dir.path() / "launcher_config.json",
              R"({"config":{"brandId":"abc","clientId":"C","environment":"Test"}})");
    ASSERT_EQ(Launcher::loadBrandConfigFile(path), Launcher::SUCCESS);
    EXPECT_EQ(Config::instance().brandId, "ABC");
    // Formed from the client id "C" and the environment "Test" in upper case, joined by an
    // underscore.
    EXPECT_EQ(Config::instance().storageId, L"C_TEST");
    writeFile(dir.path() / "launcher_config.json", R"({"config":{"environment":"prod"}})");
    EXPECT_EQ(Launcher::loadBrandConfigFile(path), Launcher::INVALID_ENVIRONMENT);
}

}  // namespace
