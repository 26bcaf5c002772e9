#include "update/component_update.h"

#include <algorithm>

#include "apply/file_ops.h"
#include "apply/rtpatch.h"
#include "apply/unzip.h"
#include "config/storage_layout.h"
#include "core/components.h"
#include "core/log.h"
#include "core/run_services.h"
#include "core/strings.h"
#include "events/event.h"
#include "net/release_verifier.h"
#include "update/backup_keeper.h"
#include "update/checksum.h"
#include "update/installed_files.h"
#include "update/update_loader.h"
#include "update/version_info.h"

namespace Launcher {
namespace {

bool isLauncher(UPDATE kind) {
    const ComponentRow* row = componentRow(kind);
    return row && row->isLauncher;
}

// A record in a file of its own (the launcher's is part of its executable).
bool hasRecordFile(UPDATE kind) {
    const ComponentRow* row = componentRow(kind);
    return row && row->recordFile;
}

// The player's entries of the component whose folder `dir` is; none for another folder.
std::initializer_list<const wchar_t*> keptEntriesOfFolder(const std::wstring& dir) {
    for (const ComponentRow& row : components()) {
        if (componentDir(row.kind) == dir)
            return keptEntriesOf(row.kind);
    }
    return {};
}

// What clearing `destDir` before the full package frees: every file but the kept entries,
// nothing in the launcher's directory.
std::uint64_t bytesFreedByCleaning(UPDATE kind, const std::wstring& destDir) {
    if (isLauncher(kind))
        return 0;
    return directoryBytes(destDir.c_str(), keptEntriesOf(kind));
}

constexpr const wchar_t kPartSuffix[] = L".part";

// Removes the unfinished downloads in `tmp` other than `keepName`'s: packages of an older
// release or of another component, which no run continues while this one lacks room for its
// own. True when something was removed.
bool removeOtherPartFiles(const std::wstring& tmp, const std::wstring& keepName) {
    const std::wstring keep = keepName + kPartSuffix;
    bool removed = false;
    for (const std::wstring& path : listFilesWithExtension(tmp.c_str(), ".part")) {
        const std::size_t slash = path.find_last_of(L"/\\");
        if (path.compare(slash == std::wstring::npos ? 0 : slash + 1, std::wstring::npos, keep) ==
            0)
            continue;
        logMessage("remove stale download %s", toUtf8(path).c_str());
        removed = removeFile(path.c_str()) || removed;
    }
    return removed;
}

// A version record that cannot be saved ends the run, naming its folder.
RESULT_CODE unsavedRecord(const CVersionInfo& record, RESULT_CODE code, RunServices* run) {
    const std::string folder = toUtf8(record.recordFolder());
    logMessage("cannot save the version record in %s", folder.c_str());
    if (run)
        run->setFatalDetail("The launcher cannot save its version record in the folder " + folder);
    return code;
}

}  // namespace

std::uint64_t requiredTmpSpace(std::int64_t size, std::int64_t downloaded) {
    if (size <= 0)
        return 0u;
    const std::uint64_t whole = static_cast<std::uint64_t>(size);
    const std::uint64_t have =
        downloaded > 0 ? std::min(whole, static_cast<std::uint64_t>(downloaded)) : 0u;
    return 2u * whole - have;
}

RESULT_CODE Update(UPDATE kind, RunServices* run) {
    const char* kindName = updateKindName(kind);
    const std::wstring dir = componentDir(kind);
    if (keptEntriesOf(kind).size() > 0) {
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
    // Files an earlier update had to move aside while another program held them (the
    // launcher's own folder is swept by the driver, without its components' folders).
    if (!isLauncher(kind))
        sweepDeleteFilesBelow(dir, keptEntriesOf(kind));

    CVersionInfo& local = CVersionInfo::instance(kind);
    const CUpdateINFO& remote = loader.info;
    if (run) {
        if (const char* reason = run->checkUpdatePath(kind, local, remote))
            local.version = reason;
    }
    if (isSameVersion(local.version, remote.version)) {
        logMessage("Update(%s) Not need update : current version(%s)", kindName,
                   local.version.c_str());
        return SUCCESS;
    }
    logMessage("Update(%s) try to update to %s from %s", kindName, remote.version.c_str(),
               local.version.c_str());
    if (run && run->needElevation(kind))
        return NEED_RERUN;
    // What could not be recorded would be downloaded again by every later run.
    if (hasRecordFile(kind) && !local.recordFolderWritable())
        return unsavedRecord(local, FAIL_TO_WRITE_FILE, run);

    // The stamps of the files about to change would only describe the old version.
    if (!isLauncher(kind))
        forgetInstalledFiles(kind);
    r = applyItem(remote.patchFrom(local.version), dir, BeforeApply(), run);
    // No patch for the installed version, one that does not apply, or one that no CDN served
    // matching its checksum (INVALID_FILE): the full package replaces it.
    if (r == INVALID_ITEM || r == FAIL_TO_APPLY_RTP || r == INVALID_FILE) {
        logMessage("Update(%s) try to full update", kindName);
        r = installFullPackage(kind, remote, run);
    }
    return r == SUCCESS ? recordUpdate(kind, remote, run) : r;
}

RESULT_CODE recordUpdate(UPDATE kind, const CUpdateINFO& remote, RunServices* run) {
    if (run)
        run->markUpdated(kind);
    // The launcher's record is part of its executable.
    if (hasRecordFile(kind)) {
        CVersionInfo& local = CVersionInfo::instance(kind);
        local.updateFrom(remote, componentDir(kind));
        if (RESULT_CODE saved = local.save(local.loadedPath.c_str()); saved != SUCCESS)
            return unsavedRecord(local, saved, run);
    }
    // Without the index the component is simply not checked at later starts.
    if (!isLauncher(kind))
        recordInstalledFiles(kind, remote, run);
    return SUCCESS;
}

RESULT_CODE installFullPackage(UPDATE kind, const CUpdateINFO& remote, RunServices* run) {
    const int type = remote.full.type;
    return applyItem(
        &remote.full, componentDir(kind),
        [kind, type, run](const std::wstring& dest, const std::wstring& package) {
            // Checking the package and emptying the folder have no measurable progress.
            if (run)
                run->setBusyAnimation(true);
            const RESULT_CODE prepared = prepareFullPackage(kind, type, package, dest);
            if (run)
                run->setBusyAnimation(false);
            return prepared;
        },
        run);
}

RESULT_CODE applyItem(const CUpdateINFO::Item* item, const std::wstring& destDir,
                      const BeforeApply& beforeApply, RunServices* run) {
    if (!item)
        return INVALID_ITEM;
    // Under signed manifests only a SHA-256 ties the package to the signature.
    if (releaseVerifier() && parseChecksum(item->checksum).kind != DigestKind::sha256) {
        logMessage("refuse item without SHA-256 checksum : %s", item->url.c_str());
        Event event("error", "item.refused");
        event.setString("reason", "no_sha256").setString("url", item->url);
        enQueue(event);
        return INVALID_ITEM;
    }
    const std::wstring tmp = tmpDir();
    const std::wstring name = packageFileName(item->url);
    if (name.empty()) {
        logMessage("invalid package file name : %s", item->url.c_str());
        return INVALID_ITEM;
    }
    const std::wstring packagePath = tmp + name;
    // What an earlier run already downloaded is on the disk: only the rest still needs room,
    // or a kept ".part" file would fail every later check.
    const std::uint64_t required = requiredTmpSpace(item->size, item->downloadedBytes(packagePath));
    RESULT_CODE r = ensureDirectorySpace(tmp.c_str(), required, launcherDir());
    if (r == NOT_ENOUGH_DISK_FREE_SPACE && removeOtherPartFiles(tmp, name))
        r = ensureDirectorySpace(tmp.c_str(), required, launcherDir());
    if (r != SUCCESS)
        return r;

    auto attempt = [&](bool resume) {
        // The download checks the package's checksum.
        RESULT_CODE a = item->download(packagePath, resume, run);
        if (a != SUCCESS)
            return a;
        if (beforeApply) {
            a = beforeApply(destDir, packagePath);
            if (a != SUCCESS)
                return a;
        }
        return _applyPatch(item->type, packagePath, destDir, run);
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

RESULT_CODE _applyPatch(int type, const std::wstring& packagePath, const std::wstring& destDir,
                        RunServices* run) {
    const char* typeName = type == CUpdateINFO::kTypeRtp   ? "rtp"
                           : type == CUpdateINFO::kTypeZip ? "zip"
                                                           : "";
    logMessage("_applyPatch %s : %s -> %s", typeName, toUtf8(packagePath).c_str(),
               toUtf8(destDir).c_str());
    createDirectories(destDir.c_str());
    switch (type) {
        case CUpdateINFO::kTypeRtp:
            return applyRTP(packagePath.c_str(), destDir.c_str(), run);
        case CUpdateINFO::kTypeZip:
            // The kept entries are the player's: the package never replaces them.
            return unzipPackage(packagePath.c_str(), destDir.c_str(), Launcher::launcherDir(), run,
                                std::nullopt, keptEntriesOfFolder(destDir));
        default:
            return NOT_IMPLEMENT;
    }
}

RESULT_CODE prepareFullPackage(UPDATE kind, int type, const std::wstring& packagePath,
                               const std::wstring& destDir) {
    if (type == CUpdateINFO::kTypeZip) {
        // A package that cannot be installed must leave the installed component as it is.
        RESULT_CODE r = checkPackage(packagePath.c_str(), destDir.c_str(),
                                     bytesFreedByCleaning(kind, destDir), launcherDir());
        if (r != SUCCESS)
            return r;
    }
    return cleanDest(kind, destDir);
}

RESULT_CODE cleanDest(UPDATE kind, const std::wstring& destDir) {
    if (isLauncher(kind))
        return SUCCESS;
    logMessage("clean dest %s", toUtf8(destDir).c_str());
    // The player's data never leaves the directory (which may be on another volume than any
    // backup): everything else is removed around it and the package unpacked over it.
    clearDirectory(destDir.c_str(), keptEntriesOf(kind));
    return SUCCESS;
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
