#include "update/backup_keeper.h"

#include <utility>
#include <vector>

#include "apply/file_ops.h"
#include "core/log.h"
#include "core/strings.h"
#include "platform/files.h"

namespace Launcher {

CBackupKeeper::CBackupKeeper(std::wstring source, std::wstring backup)
    : sourceDir(std::move(source)), backupDir(std::move(backup)) {}

CBackupKeeper::~CBackupKeeper() {
    restore();
}

size_t CBackupKeeper::keep(std::initializer_list<const wchar_t*> names) {
    if (backupDir.empty())
        return 0;
    createDirectories(backupDir.c_str());
    size_t count = 0;
    for (const wchar_t* name : names) {
        const std::wstring from = sourceDir + name;
        const std::wstring to = backupDir + name;
        if (moveEntry(from.c_str(), to.c_str())) {
            moved.insert(name);
            ++count;
        }
    }
    return count;
}

bool CBackupKeeper::restore() {
    bool all = true;
    for (const std::wstring& name : moved) {
        const std::wstring from = backupDir + name;
        const std::wstring to = sourceDir + name;
        if (!moveEntry(from.c_str(), to.c_str())) {
            logMessage("fail to restore %s", toUtf8(from).c_str());
            all = false;
        }
    }
    moved.clear();
    return all;
}

RESULT_CODE CBackupKeeper::recoverLeftovers(const std::wstring& sourceDir,
                                            const std::wstring& backupDir) {
    if (sourceDir.empty() || backupDir.empty() || !isDirectory(backupDir.c_str()))
        return SUCCESS;
    std::vector<platform::DirEntry> entries;
    platform::SysError err;
    if (!platform::listDirectory(backupDir, entries, err)) {
        logMessage("fail to list %s : %s", toUtf8(backupDir).c_str(), err.text.c_str());
        return FAIL_TO_KEEP_LAUNCHER_STORAGE;
    }
    RESULT_CODE result = SUCCESS;
    for (const platform::DirEntry& entry : entries) {
        const std::wstring left = backupDir + entry.name;
        const std::wstring home = sourceDir + entry.name;
        if (pathExists(home.c_str())) {
            // Already back in place: the copy in the backup is the stale one.
            removeAny(left.c_str());
            continue;
        }
        // A dangling link holds nothing and would only stand in the way.
        if (platform::isSymlink(home))
            removeFile(home.c_str());
        logMessage("restore left over %s", toUtf8(left).c_str());
        // A dangling link is no entry for moveEntry, but a plain rename carries it.
        const bool back = pathExists(left.c_str()) ? moveEntry(left.c_str(), home.c_str())
                                                   : renamePath(left.c_str(), home.c_str());
        if (!back) {
            logMessage("fail to restore %s", toUtf8(left).c_str());
            result = FAIL_TO_KEEP_LAUNCHER_STORAGE;
        }
    }
    return result;
}

}  // namespace Launcher
