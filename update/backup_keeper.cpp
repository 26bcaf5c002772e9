#include "update/backup_keeper.h"

#include <cwchar>
#include <vector>

#include "apply/file_ops.h"
#include "core/log.h"
#include "core/strings.h"
#include "platform/files.h"

namespace Launcher {
namespace {

constexpr wchar_t kRecoveredExtension[] = L".recovered";
constexpr int kRecoveredNames = 100;

// The first of name + ".recovered00" .. "99" that nothing occupies; "" when all are taken.
// Unlike a temporary name, an occupied one is never cleared: it may hold an earlier copy.
std::wstring freeRecoveredName(const std::wstring& path) {
    for (int i = 0; i < kRecoveredNames; ++i) {
        wchar_t counter[4];
        std::swprintf(counter, sizeof counter / sizeof counter[0], L"%02d", i);
        const std::wstring candidate = path + kRecoveredExtension + counter;
        if (!pathExists(candidate.c_str()) && !platform::isSymlink(candidate))
            return candidate;
    }
    return std::wstring();
}

}  // namespace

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
        std::wstring home = sourceDir + entry.name;
        // A dangling link holds nothing and would only stand in the way.
        if (!pathExists(home.c_str()) && platform::isSymlink(home))
            removeFile(home.c_str());
        if (pathExists(home.c_str())) {
            // The entry was made again meanwhile: which copy matters is the player's call, so
            // both stay.
            home = freeRecoveredName(home);
            if (home.empty()) {
                logMessage("fail to restore %s", toUtf8(left).c_str());
                result = FAIL_TO_KEEP_LAUNCHER_STORAGE;
                continue;
            }
            logMessage("restore left over %s as %s", toUtf8(left).c_str(), toUtf8(home).c_str());
        } else {
            logMessage("restore left over %s", toUtf8(left).c_str());
        }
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
