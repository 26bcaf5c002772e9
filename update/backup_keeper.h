#pragma once
// Entries of the game directory that an older run set aside in the backup directory while it
// emptied the game directory, and how they are brought back. Runs no longer set entries
// aside (the kept entries stay in place), but a backup left by one is still recovered.
#include <string>

#include "core/result_codes.h"

namespace Launcher {

class CBackupKeeper {
public:
    // Every entry waiting in `backupDir` goes back into `sourceDir` (both end with the
    // separator). When `sourceDir` has an entry of that name again, both are kept: the
    // set-aside one comes back under a recovered name (name + ".recovered" + two digits),
    // logged. A set-aside entry is removed from `backupDir` only by moving it home. Run before
    // anything else touches `backupDir`. FAIL_TO_KEEP_LAUNCHER_STORAGE when an entry could not
    // be brought back (it stays in `backupDir`).
    static RESULT_CODE recoverLeftovers(const std::wstring& sourceDir,
                                        const std::wstring& backupDir);
};

}  // namespace Launcher
