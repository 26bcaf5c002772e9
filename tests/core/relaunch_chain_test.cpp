#include "core/relaunch_chain.h"

#include <gtest/gtest.h>

#include "core/strings.h"

namespace Launcher {
namespace {

TEST(RelaunchChain, EachWordNamesItsPlaceInTheChainAndBack) {
    struct Case {
        const wchar_t* word;
        RelaunchChain chain;
    } cases[] = {
        {L"rerun", {1, false}},
        {L"rerun_elevated", {1, true}},
        {L"rerun_2", {2, false}},
        {L"rerun_elevated_3", {3, true}},
        {L"rerun_elevated_99", {99, true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(relaunchChainOf(c.word), c.chain) << toUtf8(c.word);
        EXPECT_EQ(relaunchWord(c.chain), c.word);
    }
    EXPECT_EQ(relaunchChainOf(L"RERUN_Elevated_2"), (RelaunchChain{2, true}));
    EXPECT_EQ(relaunchChainOf(L"lauhcher_rerun"), (RelaunchChain{1, false}));
    EXPECT_EQ(relaunchChainOf(L"LAUHCHERAWS_RERUN"), (RelaunchChain{1, false}));
    for (const wchar_t* other :
         {L"", L"rerun_1", L"rerun_0", L"rerun_02", L"rerun_100", L"rerun_", L"rerun_x", L"rerun 2",
          L"rerun_elevated2", L"rerun_elevated_", L"elevated", L"rerun_2 "})
        EXPECT_FALSE(relaunchChainOf(other).has_value()) << toUtf8(other);
    EXPECT_FALSE(relaunchChainOf(nullptr).has_value());
}

TEST(RelaunchChain, TheNextProcessCountsOnAndStaysElevated) {
    EXPECT_EQ(relaunchWord(RelaunchChain{}.next()), L"rerun");
    EXPECT_EQ(relaunchWord(RelaunchChain{}.next(true)), L"rerun_elevated");
    EXPECT_EQ(relaunchWord((RelaunchChain{1, true}).next()), L"rerun_elevated_2");
    EXPECT_EQ(elevatedRelaunchWord(L"rerun"), L"rerun_elevated");
    EXPECT_EQ(elevatedRelaunchWord(L"rerun_3"), L"rerun_elevated_3");
    EXPECT_EQ(elevatedRelaunchWord(L""), L"rerun_elevated");
}

}  // namespace
}  // namespace Launcher
