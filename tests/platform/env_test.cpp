/*
 * Sets one variable through the platform calls and reads it back as wide text and as UTF-8, then
 * checks removal, an injected fault and refused names. The tests share the process environment, so
 * each cleans up after itself.
 */
#include "platform/env.h"

#include <gtest/gtest.h>

#include "platform/seam/platform_seam.h"

namespace {

constexpr const wchar_t kName[] = L"LAUNCHER_PLATFORM_ENV_TEST";

class PlatformEnvTest : public ::testing::Test {
protected:
    // Faults go first: one on setEnv also makes a removal through setEnv fail.
    void TearDown() override {
        platform::seam::resetAll();
        platform::unsetEnv(kName);
    }
};

TEST_F(PlatformEnvTest, SetGetAndRemove) {
    // The last character lies above U+FFFF: two units where wchar_t has 16 bits, four bytes in
    // UTF-8.
    const std::wstring value = L"caf\u00E9 \U0001F600";
    ASSERT_TRUE(platform::setEnv(kName, &value));
    EXPECT_EQ(platform::getEnvWide(kName), value);
    EXPECT_EQ(platform::getEnv("LAUNCHER_PLATFORM_ENV_TEST"), "caf\xC3\xA9 \xF0\x9F\x98\x80");

    // A null or empty value removes the variable.
    const std::wstring empty;
    for (const std::wstring* v : {static_cast<const std::wstring*>(nullptr), &empty}) {
        ASSERT_TRUE(platform::setEnv(kName, &value));
        EXPECT_TRUE(platform::setEnv(kName, v));
        EXPECT_FALSE(platform::getEnvWide(kName).has_value());
    }

    ASSERT_TRUE(platform::setEnv(kName, &value));
    EXPECT_TRUE(platform::unsetEnv(kName));
    EXPECT_FALSE(platform::getEnv("LAUNCHER_PLATFORM_ENV_TEST").has_value());
    EXPECT_FALSE(platform::getEnv(nullptr).has_value());
    EXPECT_FALSE(platform::getEnvWide(nullptr).has_value());
}

TEST_F(PlatformEnvTest, InjectedFaultLeavesTheVariableAlone) {
    const std::wstring first = L"first", second = L"second";
    ASSERT_TRUE(platform::setEnv(kName, &first));
    // The text is a part of kName, so a fault matches without the full name.
    platform::seam::injectFault({platform::seam::Call::setEnv, L"PLATFORM_ENV"});
    EXPECT_FALSE(platform::setEnv(kName, &second));
    EXPECT_FALSE(platform::setEnv(kName, nullptr));
    EXPECT_EQ(platform::getEnvWide(kName), first);
}

TEST_F(PlatformEnvTest, InvalidNamesAreRefused) {
    const std::wstring value = L"v";
    // The equals sign ends the name in an environment entry.
    EXPECT_FALSE(platform::setEnv(L"A=B", &value));
    EXPECT_FALSE(platform::setEnv(L"", &value));
}

}  // namespace
