#include "update/component_update.h"

#include "apply/file_ops.h"
#include "apply/rtpatch.h"
#include "apply/unzip.h"
#include "config/storage_layout.h"
#include "core/log.h"
#include "core/run_services.h"
#include "core/strings.h"
#include "update/backup_keeper.h"
#include "update/checksum.h"
#include "update/update_loader.h"
#include "update/version_info.h"

namespace Launcher {
namespace {

// What a full update of the game leaves in place: the player's data.
constexpr std::initializer_list<const wchar_t*> kKeptGameEntries = {L"AA.Storage", L"windows",
                                                                    L".rum"};

}  // namespace

std::uint64_t requiredTmpSpace(std::int64_t size) {
    return size > 0 ? 2u * static_cast<std::uint64_t>(size) : 0u;
}

RESULT_CODE Update(UPDATE kind) {
    const char* kindName = updateKindName(kind);
    const std::wstring dir = componentDir(kind);
    if (kind == app_game) {
        // Player data that an interrupted full update left set aside goes home first, before
        // a successful run removes the temporary directory with the backup in it.
        RESULT_CODE r = CBackupKeeper::recoverLeftovers(dir, backupDir());
        if (r != SUCCESS)
            return r;
    }
    _UpdateLoader::Async& loader = _UpdateLoader::Async::instance(kind);
    RESULT_CODE r = loader.result();
    if (r != SUCCESS)
        return r;
    createDirectories(dir.c_str());

    CVersionInfo& local = CVersionInfo::instance(kind);
    const CUpdateINFO& remote = loader.info;
    RunServices* driver = currentRun();
    if (driver) {
        if (const char* reason = driver->checkUpdatePath(kind, local, remote))
            local.version = reason;
    }
    if (isSameVersion(local.version, remote.version)) {
        logMessage("Update(%s) Not need update : current version(%s)", kindName,
                   local.version.c_str());
        return SUCCESS;
    }
    logMessage("Update(%s) try to update to %s from %s", kindName, remote.version.c_str(),
               local.version.c_str());
    if (driver && driver->needElevation(kind))
        return NEED_RERUN;

    r = applyItem(remote.patchFrom(local.version), dir, BeforeApply());
    if (r == INVALID_ITEM || r == FAIL_TO_APPLY_RTP) {
        logMessage("Update(%s) try to full update", kindName);
        r = applyItem(&remote.full, dir,
                      [kind](const std::wstring& dest) { return cleanDest(kind, dest); });
    }
    if (r == SUCCESS) {
        if (driver)
            driver->markUpdated(kind);
        // The launcher's record is part of its executable.
        if (kind != launcher) {
            local.updateFrom(remote, dir);
            local.save(local.loadedPath.c_str());
        }
    }
    return r;
}

RESULT_CODE applyItem(const CUpdateINFO::Item* item, const std::wstring& destDir,
                      const BeforeApply& beforeApply) {
    if (!item)
        return INVALID_ITEM;
    const std::wstring tmp = tmpDir();
    RESULT_CODE r = ensureDirectorySpace(tmp.c_str(), requiredTmpSpace(item->size), launcherDir());
    if (r != SUCCESS)
        return r;
    const std::wstring name = packageFileName(item->url);
    if (name.empty()) {
        logMessage("invalid package file name : %s", item->url.c_str());
        return INVALID_ITEM;
    }
    const std::wstring packagePath = tmp + name;

    auto attempt = [&](bool resume) {
        RESULT_CODE a = item->download(packagePath, resume);
        if (a != SUCCESS)
            return a;
        a = verifyChecksum(packagePath, item->checksum);
        if (a != SUCCESS) {
            removeFile(packagePath.c_str());
            return a;
        }
        if (beforeApply) {
            a = beforeApply(destDir);
            if (a != SUCCESS)
                return a;
        }
        return _applyPatch(item->type, packagePath, destDir);
    };
    r = attempt(true);
    if (r == USERCANCELED || r == NOT_ENOUGH_DISK_FREE_SPACE)
        return r;
    if (r != SUCCESS && beforeApply)
        r = attempt(false);
    if (r != USERCANCELED && r != NOT_ENOUGH_DISK_FREE_SPACE)
        removeFile(packagePath.c_str());
    return r;
}

RESULT_CODE _applyPatch(int type, const std::wstring& packagePath, const std::wstring& destDir) {
    const char* typeName = type == CUpdateINFO::kTypeRtp   ? "rtp"
                           : type == CUpdateINFO::kTypeZip ? "zip"
                                                           : "";
    logMessage("_applyPatch %s : %s -> %s", typeName, toUtf8(packagePath).c_str(),
               toUtf8(destDir).c_str());
    createDirectories(destDir.c_str());
    switch (type) {
        case CUpdateINFO::kTypeRtp:
            return applyRTP(packagePath.c_str(), destDir.c_str());
        case CUpdateINFO::kTypeZip:
            return unzipPackage(packagePath.c_str(), destDir.c_str(), Launcher::launcherDir());
        default:
            return NOT_IMPLEMENT;
    }
}

RESULT_CODE cleanDest(UPDATE kind, const std::wstring& destDir) {
    if (kind == launcher)
        return SUCCESS;
    logMessage("clean dest %s", toUtf8(destDir).c_str());
    CBackupKeeper keeper(destDir, backupDir());
    if (kind == app_game) {
        keeper.keep(kKeptGameEntries);
        // Emptying the directory now would delete a kept entry that could not be set aside.
        for (const wchar_t* name : kKeptGameEntries) {
            const std::wstring path = destDir + name;
            if (!keeper.moved.count(name) && pathExists(path.c_str())) {
                logMessage("fail to keep %s", toUtf8(path).c_str());
                keeper.restore();
                return FAIL_TO_KEEP_LAUNCHER_STORAGE;
            }
        }
    }
    entriesKept();
    clearDirectory(destDir.c_str());
    return keeper.restore() ? SUCCESS : FAIL_TO_KEEP_LAUNCHER_STORAGE;
}

std::wstring packageFileName(const std::string& url) {
    std::string name = url;
    if (url.size() >= 2) {
        const std::size_t at = url.find_last_of("/\\ ", url.size() - 2);
        if (at != std::string::npos)
            name = url.substr(at + 1);
    }
    if (name.empty() || name == "." || name == ".." || name.back() == '/' || name.back() == '\\')
        return std::wstring();
    return fromUtf8(name);
}

}  // namespace Launcher
