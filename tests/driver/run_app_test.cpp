// The hand-off to the app loader: arguments from the brand configuration and the environment
// the app loader inherits.
#include <gtest/gtest.h>

#include <algorithm>

#include "config/config.h"
#include "config/config_loader.h"
#include "config/storage_layout.h"
#include "core/build_info.h"
#include "driver/app_environment.h"
#include "core/strings.h"
#include "platform/env.h"
#include "platform/path.h"
#include "telemetry/identity.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_layout.h"

namespace Launcher {
namespace {

using testsupport::LogCapture;

// Runs the real runApp and keeps what the app loader start was given.
class HandOffDriver : public testsupport::TestDriver {
public:
    std::vector<Args> loaderArgs;
    RESULT_CODE runAppLoader(const Args& args) override {
        loaderArgs.push_back(args);
        return appResult;
    }
    RESULT_CODE realRunApp() { return MainProcess::runApp(); }
};

const wchar_t* const kVariables[] = {
    L"CV_ENV_env",
    L"CV_ENV_brand",
    L"CV_ENV_clientId",
    L"CV_ENV_lang",
    L"CV_ENV_tags",
    L"CV_ENV_brandName",
    L"CV_ENV_siteId",
    L"CV_ENV_pathId",
    L"CV_ENV_arch",
    L"CV_RUM_UUID",
    L"CV_RUM_PUID",
    L"CV_ENV_LAUNCHER_PATH",
    L"CV_ENV_LAUNCHER_VERSION",
    L"CV_ENV_IS_NEW_INSTALLED",
    L"CV_RUM_CONFIG_JSON",
    L"A_FIRST",
};

std::wstring env(const wchar_t* name) {
    return platform::getEnvWide(name).value_or(L"<unset>");
}

class RunAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::installTestLayout();
        ASSERT_EQ(loadEmbeddedConfig(), SUCCESS);
        identity().uuid = "11111111-2222-4333-8444-555555555555";
        identity().puid = "cHVpZA==";
    }
    void TearDown() override {
        for (const wchar_t* name : kVariables)
            platform::unsetEnv(name);
        ASSERT_EQ(loadEmbeddedConfig(), SUCCESS);
        identity() = Identity();
    }
};

TEST_F(RunAppTest, TheEmbeddedBrandGivesTheDocumentedParametersAndVariables) {
    std::wstring inherited = L"from the parent";
    platform::setEnv(L"CV_ENV_tags", &inherited);
    platform::setEnv(L"CV_ENV_siteId", &inherited);
    HandOffDriver driver;
    LogCapture log;
    EXPECT_EQ(driver.realRunApp(), SUCCESS);

    ASSERT_EQ(driver.loaderArgs.size(), 1u);
    EXPECT_EQ(driver.loaderArgs[0],
              (MainProcess::Args{L"env=\"live\"", L"brand=\"CORVCOM\"", L"clientId=\"CORVCOM\"",
                                 L"lang=\"en\"", L"brandName=\"Corvina\"", L"pathId=\"CORVCOM\"",
                                 L"arch=\"unified\""}));
    EXPECT_TRUE(
        log.contains("runApp env=\"live\" brand=\"CORVCOM\" clientId=\"CORVCOM\" "
                     "lang=\"en\" brandName=\"Corvina\" pathId=\"CORVCOM\" "
                     "arch=\"unified\""));
    EXPECT_EQ(env(L"CV_ENV_env"), L"live");
    EXPECT_EQ(env(L"CV_ENV_brand"), L"CORVCOM");
    EXPECT_EQ(env(L"CV_ENV_clientId"), L"CORVCOM");
    EXPECT_EQ(env(L"CV_ENV_lang"), L"en");
    EXPECT_EQ(env(L"CV_ENV_brandName"), L"Corvina");
    EXPECT_EQ(env(L"CV_ENV_pathId"), L"CORVCOM");
    EXPECT_EQ(env(L"CV_ENV_arch"), L"unified");
    EXPECT_EQ(env(L"CV_ENV_tags"), L"<unset>") << "an empty tag removes the inherited variable";
    EXPECT_EQ(env(L"CV_ENV_siteId"), L"<unset>");
    EXPECT_EQ(env(L"CV_RUM_UUID"), L"11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(env(L"CV_RUM_PUID"), L"cHVpZA==");
    EXPECT_EQ(env(L"CV_ENV_LAUNCHER_PATH"), std::wstring(launcherDir()));
    EXPECT_EQ(env(L"CV_ENV_LAUNCHER_PATH").back(), platform::kPathSeparator);
    EXPECT_EQ(env(L"CV_ENV_LAUNCHER_VERSION"), fromUtf8(kBuildVersion));
}

TEST_F(RunAppTest, ValuesAreInsertedVerbatimAndEveryRowSetsItsVariable) {
    Config& config = Config::instance();
    config.tag = "beta\"2";
    config.siteId = "site 7";
    config.language = "";
    HandOffDriver driver;
    driver.appResult = FAIL_TO_RUN_PROCESS;
    EXPECT_EQ(driver.realRunApp(), FAIL_TO_RUN_PROCESS);
    ASSERT_EQ(driver.loaderArgs.size(), 1u);
    const MainProcess::Args& args = driver.loaderArgs[0];
    EXPECT_NE(std::find(args.begin(), args.end(), L"tags=\"beta\"2\""), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), L"siteId=\"site 7\""), args.end());
    EXPECT_EQ(std::count_if(args.begin(), args.end(),
                            [](const std::wstring& a) { return a.rfind(L"lang=", 0) == 0; }),
              0);
    EXPECT_EQ(env(L"CV_ENV_tags"), L"beta\"2");
    EXPECT_EQ(env(L"CV_ENV_lang"), L"<unset>");
}

TEST_F(RunAppTest, TheChildEnvironmentFollowsInNameOrderWithTheCollectorKeyMaskedInTheLog) {
    HandOffDriver driver;
    const std::wstring rum =
        LR"({"is_enable":true,"url":"https://rum.example/log","key":"SeCrEtKeY0123","dump":{"key":"SeCrEtKeY0123","url":"https://rum.example/crash"}})";
    driver.setChildEnv(L"CV_RUM_CONFIG_JSON", rum.c_str());
    driver.setChildEnv(L"CV_ENV_IS_NEW_INSTALLED", L"yes");
    driver.setChildEnv(L"A_FIRST", L"1");
    LogCapture log;
    driver.realRunApp();

    EXPECT_EQ(env(L"CV_RUM_CONFIG_JSON"), rum) << "the app loader gets the key";
    EXPECT_EQ(env(L"CV_ENV_IS_NEW_INSTALLED"), L"yes");
    std::vector<std::string> order;
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("SeCrEtKeY0123"), std::string::npos) << line;
        if (line.rfind("runApp ENV ", 0) == 0)
            order.push_back(line.substr(11, line.find('=') - 11));
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{
                  "CV_ENV_env", "CV_ENV_brand", "CV_ENV_clientId", "CV_ENV_lang", "CV_ENV_tags",
                  "CV_ENV_brandName", "CV_ENV_siteId", "CV_ENV_pathId", "CV_ENV_arch",
                  "CV_RUM_UUID", "CV_RUM_PUID", "CV_ENV_LAUNCHER_PATH", "CV_ENV_LAUNCHER_VERSION",
                  "A_FIRST", "CV_ENV_IS_NEW_INSTALLED", "CV_RUM_CONFIG_JSON"}));
    EXPECT_TRUE(log.contains(
        R"(runApp ENV CV_RUM_CONFIG_JSON={"is_enable":true,"url":"https://rum.example/log","key":"********","dump":{"key":"********","url":"https://rum.example/crash"}})"));
}

TEST(CollectorKeyMask, MasksEveryKeyMemberAndHidesWhatDoesNotParse) {
    EXPECT_EQ(maskCollectorKeys(R"({"key":"k","keys":["key"],"a":[{"key":"k2"}],"n":{"key":5}})"),
              R"({"key":"********","keys":["key"],"a":[{"key":"********"}],"n":{"key":5}})");
    EXPECT_EQ(maskCollectorKeys(R"({"key":"unterminated)"), "********");
    EXPECT_EQ(maskCollectorKeys("{}"), "{}");
}

}  // namespace
}  // namespace Launcher
