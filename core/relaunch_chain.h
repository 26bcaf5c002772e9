#pragma once
// A launcher that relaunches itself says on the new process's command line how far the chain
// of relaunches begun by the player's start has come, so that no combination of
// self-updates, moves and elevations can relaunch forever.
#include <optional>
#include <string>

namespace Launcher {

// The relaunch words: "rerun" for the first plain relaunch and "rerun_elevated" for the first
// relaunch through the elevation prompt; later relaunches add their number ("rerun_2",
// "rerun_elevated_3").
inline constexpr wchar_t kRerunArgument[] = L"rerun";
inline constexpr wchar_t kElevatedRerunArgument[] = L"rerun_elevated";
// At most this many relaunches follow one start by the player.
inline constexpr int kMaxRelaunches = 3;

struct RelaunchChain {
    int generation = 0;     // relaunches before this process; 0: started by the player
    bool elevated = false;  // the chain went through the elevation prompt

    // The next process of the chain, elevated when `elevate` or already so.
    RelaunchChain next(bool elevate = false) const { return {generation + 1, elevated || elevate}; }
    bool operator==(const RelaunchChain&) const = default;
};

// The word that starts the process `chain` stands for (generation 1 or more).
std::wstring relaunchWord(const RelaunchChain& chain);
// The chain that a whole command line names, ignoring letter case: one of the words above, or
// one of the older words "lauhcher_rerun" and "lauhcheraws_rerun" (a first plain relaunch).
// Nothing for any other text, for a number outside 2..99 and for null.
std::optional<RelaunchChain> relaunchChainOf(const wchar_t* commandLine);
// `word` as the relaunch through the elevation prompt that it would be otherwise.
std::wstring elevatedRelaunchWord(const std::wstring& word);

}  // namespace Launcher
