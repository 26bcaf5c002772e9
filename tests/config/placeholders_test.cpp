/*
 * Checks the expansion of {{...}} tokens from the shared Config and the version source, together
 * with the plain text replacement and the setting of process environment variables. The fixture
 * loads one fixed configuration, so the expected texts can be written out.
 */
#include "config/placeholders.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "platform/env.h"

namespace {

using Launcher::replaceAll;
using Launcher::substitutedCopy;

// Both Config and the version source are process-wide. SetUp therefore clears before loading, and
// TearDown removes the source so that later tests do not get "1.2.3".
class Placeholders : public ::testing::Test {
protected:
    void SetUp() override {
        Launcher::Config& c = Launcher::Config::instance();
        c.clear();
        ASSERT_EQ(c.loadString(R"({"config":{"clientId":"CL{{os}}","brandId":"brd","name":"Nm",
            "pathId":"PI","siteId":"","language":"de","environment":"UAT","arch":"x64"}})"),
                  Launcher::SUCCESS);
        Launcher::setLauncherVersionSource([] { return std::string("1.2.3"); });
    }
    void TearDown() override { Launcher::setLauncherVersionSource(nullptr); }
};

// The order matters: the configured clientId is "CL{{os}}", and it ends up as "CLwin" because os
// is expanded after clientId. Values may change case (brd to BRD, UAT to uat), an empty value
// removes its token, and unknown or differently cased tokens stay as written.
TEST_F(Placeholders, TokensExpandInOrder) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"/plain/path?x=1", "/plain/path?x=1"},
        {"{{clientId}}/{{clientId}}", "CLwin/CLwin"},
        {"{{brandId}}-{{brandName}}-{{pathId}}", "BRD-Nm-PI"},
        {"a{{siteId}}b", "ab"},
        {"{{language}}/{{environment}}/{{architecture}}/{{appLoaderArch}}", "de/uat/x64/x64"},
        {"{{launcherVersion}}", "1.2.3"},
        {"{{ciBuildVersion}}", "0.0.0.260"},
        {"{{os}}/{{schemeVersion}}", "win/v1.4"},
        {"{{unknown}} {{clientid}}", "{{unknown}} {{clientid}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(substitutedCopy(c.text), c.expected);
    }
    EXPECT_EQ(substitutedCopy(nullptr), "");
}

// The value changes from run to run, so only its form is checked.
TEST_F(Placeholders, TimestampIsTenDecimalDigits) {
    std::string t = substitutedCopy("{{timestamp}}");
    ASSERT_EQ(t.size(), 10u) << t;
    EXPECT_EQ(t.find_first_not_of("0123456789"), std::string::npos);
}

// The search goes on behind the inserted text; otherwise replacing X by XX would never end.
// Removing XX from XXX leaves the one X that remains. An empty or null token changes nothing, and
// a null value counts as empty.
TEST(ReplaceAll, InsertedTextIsNotSearchedAgain) {
    struct Case {
        const char* text;
        const char* token;
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {"aXbXc", "X", "XX", "aXXbXXc"}, {"XXX", "XX", "", "X"},
        {"abc", "", "z", "abc"},         {"abc", nullptr, "z", "abc"},
        {"abc", "b", nullptr, "ac"},     {"{{t}}{{t}}", "{{t}}", "{{t}}!", "{{t}}!{{t}}!"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        replaceAll(text, c.token, c.value);
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

// An empty value removes the variable instead of leaving it set to nothing.
TEST(SetProcessEnv, SetsAndRemovesAVariable) {
    const wchar_t* name = L"LAUNCHER_TEST_PROCESS_ENV";
    EXPECT_TRUE(Launcher::setProcessEnv(name, L"v=1"));
    EXPECT_EQ(platform::getEnv("LAUNCHER_TEST_PROCESS_ENV").value_or("<unset>"), "v=1");
    EXPECT_TRUE(Launcher::setProcessEnv(name, L""));
    EXPECT_FALSE(platform::getEnv("LAUNCHER_TEST_PROCESS_ENV").has_value());
    EXPECT_FALSE(Launcher::setProcessEnv(nullptr, L"x"));
}

}  // namespace
