#pragma once
// The check of the installed components after the update steps, and the repair of what it
// finds broken: a damaged game heals at the next start.
#include <string>

#include "core/result_codes.h"
#include "core/run_services.h"

namespace Launcher {

// The command-line word that asks for the full check of every component at this start.
inline constexpr wchar_t kFullCheckArgument[] = L"--verify-files";

// Begins the quick check of every component but the launcher on threads of their own, so
// that it passes while the manifests are fetched. Call on the update worker once the brand
// configuration is loaded.
void beginFileChecks();
// Forgets the checks begun (waiting for them); the next run begins afresh.
void clearFileChecks();

// Whether this start runs the full check: asked on the command line, or the brand's
// "fullCheckEvery" (N) says every N-th start does (the count of starts is kept in the storage
// folder; nothing is counted without the setting).
bool fullCheckDue(bool asked);

// For each component but the launcher that is current and whose file index is known: the
// quick check (or the full one when `full`), the full check of every file the quick check
// found changed, and the repair of what is broken (byte ranges of the full package; the full
// package itself when more than a share of it is broken, the CDN does not answer ranges or a
// range repair fails). USERCANCELED and NOT_ENOUGH_DISK_FREE_SPACE end it; a failed full
// package gives its code; anything else found here is logged and reported, and the run goes
// on.
RESULT_CODE checkInstalledComponents(bool full, RunServices* run);

}  // namespace Launcher
