#pragma once
// The updatable components, one row each. Every place that handles components reads their
// rows (their folder, record, manifest key, kept entries, update step) instead of telling
// the kinds apart, so that one more component is one more row.
#include <cstddef>
#include <initializer_list>
#include <span>

#include "core/update_kind.h"

namespace Launcher {

struct ComponentRow {
    UPDATE kind;
    // Its name: the version record's "name", the key of its manifest's path in the URL
    // configuration's "updates", and telemetry's "version_<name>".
    const char* name;
    // Its name in log lines ("<label> update path : ...").
    const char* label;
    // Its folder below the launcher's; empty: the launcher's folder itself.
    const wchar_t* folder;
    // Its version record's file name; null: the record is built into the executable.
    const wchar_t* recordFile;
    // Whether the record lies in the component's folder (else in the storage folder).
    bool recordInFolder;
    // The player's entries of its folder, which an update never removes or replaces; null:
    // none. (A list variable of its own: the names of a list written into the row itself
    // would not outlive the row's initialisation.)
    const std::initializer_list<const wchar_t*>* keptEntries;
    // The launcher itself: its update ends the run with a relaunch, and the brand's
    // identifiers are checked right after its update step.
    bool isLauncher;
};

// What a full update of the game leaves in place: the player's data.
inline constexpr std::initializer_list<const wchar_t*> kKeptGameEntries = {L"AA.Storage",
                                                                           L"windows", L".rum"};

// The program's components, in the order of their update steps.
// clang-format off
inline constexpr ComponentRow kProductComponents[] = {
    {launcher,   "launcher",   "launcher",   L"",       nullptr,                   true,  nullptr,           true},
    {app_loader, "app_loader", "app loader", L"Loader", L"app_loader_version.json", false, nullptr,           false},
    {app_game,   "app_game",   "app game",   L"Game",   L"app_game_version.json",   true,  &kKeptGameEntries, false},
};
// clang-format on
inline constexpr std::size_t kProductComponentCount = std::size(kProductComponents);

// The components of this program (tests may add rows of their own), in update order.
std::span<const ComponentRow> components();
// The row of `kind`; null for none and for a kind without a row.
const ComponentRow* componentRow(UPDATE kind);
// The player's entries of `kind`'s folder; none for a kind without a row.
std::initializer_list<const wchar_t*> keptEntriesOf(UPDATE kind);

}  // namespace Launcher
