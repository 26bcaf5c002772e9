#pragma once
// Setting entries of a directory aside while the directory is emptied, and putting them back.
#include <initializer_list>
#include <string>
#include <unordered_set>

#include "core/result_codes.h"

namespace Launcher {

class CBackupKeeper {
public:
    // Both directories end with the separator.
    CBackupKeeper(std::wstring sourceDir, std::wstring backupDir);
    // Puts back whatever is still set aside.
    virtual ~CBackupKeeper();
    CBackupKeeper(const CBackupKeeper&) = delete;
    CBackupKeeper& operator=(const CBackupKeeper&) = delete;

    // Moves each named entry of sourceDir into backupDir (a missing one is skipped); the
    // number moved. Nothing without a backup directory.
    size_t keep(std::initializer_list<const wchar_t*> names);
    // Moves every set-aside entry back. False when one of them could not be moved and still
    // waits in backupDir.
    bool restore();

    // Entries that an interrupted run left in `backupDir` go back into `sourceDir` when it
    // lacks them; those already back in place are removed from `backupDir`. Run before
    // anything else touches `backupDir`. FAIL_TO_KEEP_LAUNCHER_STORAGE when an entry could
    // not be put back (it stays in `backupDir`).
    static RESULT_CODE recoverLeftovers(const std::wstring& sourceDir,
                                        const std::wstring& backupDir);

    std::wstring sourceDir;
    std::wstring backupDir;
    std::unordered_set<std::wstring> moved;  // entries currently in backupDir
};

}  // namespace Launcher
