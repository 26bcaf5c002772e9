// The run's wiring as the launcher builds it.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.h"
#include "config/seam/storage_layout_seam.h"
#include "config/storage_layout.h"
#include "events/event.h"
#include "platform/seam/platform_seam.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_driver.h"
#include "update/version_info.h"
#include "win/run_stages.h"

namespace {

using namespace Launcher;
using testsupport::TempDir;

// Each test gets its own temporary folder as the launcher's folder: the module path points into
// it, and it begins without a "Game" folder. The seams are reset before and after, so no test sees
// another's paths.
class DriverStages : public ::testing::Test {
protected:
    void SetUp() override {
        Launcher::seam::resetStorageLayout();
        platform::seam::setModulePath(dir.file("launcher.exe"));
    }
    void TearDown() override {
        platform::seam::resetAll();
        Launcher::seam::resetStorageLayout();
    }
    // `members` is a JSON fragment placed after a comma, so it must hold at least one member.
    // ASSERT_EQ leaves only this helper: after a failed load the test is marked failed but goes
    // on.
    static void loadConfig(const char* members) {
        Config::instance().clear();
        ASSERT_EQ(Config::instance().loadString(
                      (std::string(R"({"config":{"brandId":"b",)") + members + "}}").c_str()),
                  SUCCESS);
    }
    TempDir dir;
};

TEST_F(DriverStages, IdentifierStepNeedsClientAndPathId) {
    // The step is picked by its position, so a step added or moved before it in the wiring shifts
    // this index.
    auto step = launcherRunStages().updateSteps[4];
    ASSERT_TRUE(step);
    struct Case {
        const char* members;
        RESULT_CODE result;
    };
    // An absent id counts as an empty one, and the client id is checked first: the last case lacks
    // both and gives INVALID_CLIENT_ID.
    const Case cases[] = {
        {R"("clientId":"C","pathId":"P")", SUCCESS},
        {R"("clientId":"","pathId":"P")", INVALID_CLIENT_ID},
        {R"("clientId":"C","pathId":"")", INVALID_PATH_ID},
        {R"("environment":"live")", INVALID_CLIENT_ID},
    };
    for (const Case& c : cases) {
        loadConfig(c.members);
        testsupport::TestDriver driver;
        EXPECT_EQ(step(driver), c.result) << c.members;
    }
}

TEST_F(DriverStages, BaseUpdatePathCheck) {
    // Each call below removes the cause of the previous answer, which pins the order of the
    // checks. `remote` keeps its empty version to the end, so only the local one is required.
    CVersionInfo local(Launcher::none), remote(Launcher::none);
    EXPECT_STREQ(baseUpdatePathCheck(app_game, local, remote), "empty version");
    local.version = "1";
    EXPECT_STREQ(baseUpdatePathCheck(Launcher::none, local, remote), "invalid update path");
    EXPECT_STREQ(baseUpdatePathCheck(app_game, local, remote), "not exists path");
    std::filesystem::create_directories(dir.path() / "Game");
    EXPECT_EQ(baseUpdatePathCheck(app_game, local, remote), nullptr);
    EXPECT_EQ(baseUpdatePathCheck(launcher, local, remote), nullptr);
}

TEST_F(DriverStages, StartEventCarriesTheArchitecture) {
    loadConfig(R"("arch":"x86")");
    Event event("track", "launcher.start");
    launcherRunStages().addConfigStartFields(event);
    const auto& fields = event.document()["~"];
    EXPECT_STREQ(fields["s@ConfigArch"].GetString(), "x86");
    EXPECT_STREQ(fields["s@AppLoaderArch"].GetString(), "x86");
    // An architecture named in the config is reported as not detected.
    EXPECT_EQ(fields["l@isAutoDetectAppLoaderArch"].GetInt64(), 0);
}

}  // namespace
