/*
 * Checks what the platform layer reports about the running process and its machine: the module
 * path, special folders, clocks, system version and local time conversion. The path and folder
 * tests first read the system's own answer, then replace it through platform::seam and finally
 * pass nullopt, after which the first answer must come back. An override stays in force until that
 * reset, so a test that sets one has to clear it. Where Windows and POSIX differ, the expectations
 * are chosen by _WIN32.
 */
#include "platform/system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "platform/env.h"
#include "platform/seam/platform_seam.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using platform::SpecialFolder;

using testsupport::ScopedEnv;

TEST(PlatformSystemTest, ModulePathIsTheRunningBinaryUnlessOverridden) {
    const fs::path self(platform::modulePath());
    EXPECT_TRUE(self.is_absolute());
    EXPECT_EQ(self.stem(), "platform_tests");  // ".exe" on Windows
    EXPECT_TRUE(fs::is_regular_file(self));

    // The checks up to the reset are EXPECT, not ASSERT: a failing ASSERT would leave the test
    // here and the override would reach later tests.
    platform::seam::setModulePath(std::wstring(L"/elsewhere/launcher.exe"));
    EXPECT_EQ(platform::modulePath(), L"/elsewhere/launcher.exe");
    platform::seam::setModulePath(std::nullopt);
    EXPECT_EQ(fs::path(platform::modulePath()), self);
}

TEST(PlatformSystemTest, SpecialFoldersFollowXdgVariables) {
#ifdef _WIN32
    GTEST_SKIP() << "the XDG variables are the POSIX stand-in of the shell folders "
                    "(Win32System.SpecialFoldersAreTheShellFolders)";
#endif
    // An unset, an empty and a relative variable must all lead to the same fallback below HOME.
    // Without HOME there is nothing to build on and the result is empty, but an absolute XDG value
    // still counts by itself, as the last row shows.
    struct Case {
        const wchar_t* home;
        const wchar_t* data;
        const wchar_t* desktop;
        std::wstring appData, desktopDir;
    } cases[] = {
        {L"/home/u", L"/data/x", L"/desk/y", L"/data/x", L"/desk/y"},
        {L"/home/u", nullptr, nullptr, L"/home/u/.local/share", L"/home/u/Desktop"},
        {L"/home/u", L"", L"", L"/home/u/.local/share", L"/home/u/Desktop"},
        // Relative values are invalid and ignored.
        {L"/home/u", L"rel/data", L"./desk", L"/home/u/.local/share", L"/home/u/Desktop"},
        {nullptr, nullptr, nullptr, L"", L""},
        {nullptr, L"/data/x", nullptr, L"/data/x", L""},
    };
    for (const Case& c : cases) {
        ScopedEnv env;
        env.set(L"HOME", c.home);
        env.set(L"XDG_DATA_HOME", c.data);
        env.set(L"XDG_DESKTOP_DIR", c.desktop);
        EXPECT_EQ(platform::specialFolder(SpecialFolder::appData), c.appData);
        EXPECT_EQ(platform::specialFolder(SpecialFolder::desktop), c.desktopDir);
    }
    EXPECT_EQ(platform::specialFolder(SpecialFolder::programFiles), L"/opt");
}

TEST(PlatformSystemTest, SpecialFolderOverrideWins) {
    ScopedEnv env;
    env.set(L"XDG_DATA_HOME", L"/data/x");
    // Read before the override, because on Windows the real folders are not known in advance; the
    // comparisons below then work on both systems.
    const std::wstring appData = platform::specialFolder(SpecialFolder::appData);
    const std::wstring programFiles = platform::specialFolder(SpecialFolder::programFiles);
#ifndef _WIN32
    EXPECT_EQ(appData, L"/data/x");
    EXPECT_EQ(programFiles, L"/opt");
#endif
    platform::seam::setSpecialFolder(SpecialFolder::appData, std::wstring(L"/redirected"));
    EXPECT_EQ(platform::specialFolder(SpecialFolder::appData), L"/redirected");
    EXPECT_EQ(platform::specialFolder(SpecialFolder::programFiles), programFiles);
    platform::seam::setSpecialFolder(SpecialFolder::appData, std::nullopt);
    EXPECT_EQ(platform::specialFolder(SpecialFolder::appData), appData);
}

TEST(PlatformSystemTest, ClocksAndVersion) {
    const std::uint64_t before = platform::tickCountMs();
    platform::sleepMs(20);
#ifdef _WIN32
    // The tick count advances by the system timer's interval (10 to 16 ms).
    constexpr std::uint64_t kTickResolutionMs = 16;
#else
    constexpr std::uint64_t kTickResolutionMs = 0;
#endif
    // The slack is added on the left: a 20 ms sleep that shows as only 15 ticks gives 15 + 16 = 31
    // and passes, while on POSIX the full 20 must show.
    EXPECT_GE(platform::tickCountMs() - before + kTickResolutionMs, 20u);

    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const platform::WallClock wall = platform::wallClockNow();
    // The two clocks are read one after the other and may fall on either side of a full second.
    EXPECT_LE(std::abs(wall.seconds - now), 2);
    EXPECT_GE(wall.millis, 0);
    EXPECT_LT(wall.millis, 1000);

    const platform::OsVersion v = platform::osVersion();
    EXPECT_TRUE(v.ok);
    EXPECT_GT(v.major, 0u);
#ifdef _WIN32
    // Windows has no name of its own here: the version table names it. Windows 7 at least.
    EXPECT_TRUE(platform::osDisplayName().empty());
    // Major and minor are folded into one number for the comparison: 6.1 gives 601, 10.0 gives
    // 1000.
    EXPECT_GE(v.major * 100 + v.minor, 601u);
#else
    EXPECT_FALSE(platform::osDisplayName().empty());
#endif
    // A 64-bit process proves a 64-bit system; a 32-bit one may run on either, so nothing is
    // expected of it.
    if (sizeof(void*) == 8) {
        EXPECT_TRUE(platform::is64BitSystem());
    }
}

TEST(PlatformSystemTest, LocalTimesPast2038KeepTheirDayCount) {
    const auto at = [](int y, int mo, int d, int h) {
        return platform::localTimeToUnixSeconds(y, mo, d, h, 0, 0);
    };
    constexpr std::int64_t kDay = 86400;
    // 2000 to 2100 is 100 * 365 days plus the 25 leap days of 2000, 2004 and so on to 2096, which
    // makes 36525.
    const std::int64_t y2000 = at(2000, 1, 1, 0);
    // Zip times reach 2107; a 32-bit time_t would end in 2038. January has the same offset
    // from UTC in either year in every zone of today's rules.
    EXPECT_EQ(at(2100, 1, 1, 0) - y2000, 36525 * kDay);
    EXPECT_EQ(at(2107, 12, 31, 12) - at(2107, 12, 30, 12), kDay);
    EXPECT_GT(at(2100, 1, 1, 0), std::int64_t{1} << 31);
    // Fields out of range carry over as in mktime: day 0 and month 0 are the ones before.
    EXPECT_EQ(at(2000, 1, 0, 0), y2000 - kDay);
    EXPECT_EQ(at(2000, 0, 1, 0), at(1999, 12, 1, 0));
    EXPECT_EQ(at(2000, 1, 1, 25), at(2000, 1, 2, 1));
}

}  // namespace
