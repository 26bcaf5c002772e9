#include "update/component_verify.h"

#include <charconv>
#include <map>
#include <memory>
#include <unordered_map>

#include "apply/file_io.h"
#include "config/config.h"
#include "config/storage_layout.h"
#include "core/components.h"
#include "core/log.h"
#include "core/strings.h"
#include "events/event.h"
#include "update/component_update.h"
#include "update/file_check.h"
#include "update/file_repair.h"
#include "update/installed_files.h"
#include "update/update_loader.h"
#include "update/version_info.h"

namespace Launcher {

namespace {

// The checks begun ahead, per component; used by the update worker only.
std::map<UPDATE, std::unique_ptr<QuickCheckAhead>>& checksAhead() {
    static std::map<UPDATE, std::unique_ptr<QuickCheckAhead>> checks;
    return checks;
}

constexpr wchar_t kStartCountFile[] = L"full_check_starts";
constexpr std::size_t kMaxStartCountBytes = 32;

// What one component's check found and did, for the log and the event.
struct CheckReport {
    const char* mode = "quick";
    std::size_t listed = 0;
    std::size_t changed = 0;
    std::size_t broken = 0;
    RepairReport repair;
    std::string outcome = "intact";
};

void reportCheck(UPDATE kind, const CheckReport& report) {
    logMessage("check files of %s (%s) : %zu listed, %zu changed, %zu broken, %zu repaired : %s",
               updateKindName(kind), report.mode, report.listed, report.changed, report.broken,
               report.repair.repaired.size(), report.outcome.c_str());
    Event event("track", "files.verify");
    event.setString("update_type", updateKindName(kind))
        .setString("mode", report.mode)
        .setUInt64("listed", report.listed)
        .setUInt64("changed", report.changed)
        .setUInt64("broken", report.broken)
        .setUInt64("repaired", report.repair.repaired.size())
        .setUInt64("skipped", report.repair.skipped.size())
        .setUInt64("requests", report.repair.requests)
        .setUInt64("fetched", report.repair.bytes)
        .setString("outcome", report.outcome);
    enQueue(event);
}

// The stamps of the files that are known good now.
void restamp(InstalledFiles& files, const std::wstring& dir,
             const std::vector<const FileIndexEntry*>& good) {
    std::unordered_map<std::string, std::size_t> at;
    at.reserve(files.files.size());
    for (std::size_t i = 0; i < files.files.size(); ++i)
        at.emplace(files.files[i].path, i);
    std::vector<std::string> paths;
    paths.reserve(good.size());
    for (const FileIndexEntry* e : good)
        paths.push_back(e->path);
    for (FileStampRecord& record : stampsOf(dir, paths)) {
        const auto it = at.find(record.path);
        if (it != at.end())
            files.files[it->second] = std::move(record);
    }
}

// One component: check, then repair or install the full package.
RESULT_CODE checkComponent(UPDATE kind, bool full, RunServices* run) {
    _UpdateLoader::Async& loader = _UpdateLoader::Async::instance(kind);
    if (loader.result() != SUCCESS)
        return SUCCESS;
    const CUpdateINFO& remote = loader.info;
    const CVersionInfo& local = CVersionInfo::instance(kind);
    const std::wstring dir = componentDir(kind);
    const std::wstring stampsPath = installedStampsPath(kind);

    InstalledFiles files;
    std::vector<std::size_t> changed;
    bool loaded = false;
    auto ahead = checksAhead().find(kind);
    if (!full && ahead != checksAhead().end() && ahead->second)
        loaded = ahead->second->take(files, changed);
    if (!loaded) {
        if (!loadInstalledFiles(stampsPath, files))
            return SUCCESS;  // no index known: not checked
        if (!full)
            changed = quickCheck(files, dir);
    }
    // Only the installed version's index describes these files.
    if (files.version != local.version || local.version != remote.version)
        return SUCCESS;

    CheckReport report;
    report.listed = files.files.size();
    if (full) {
        report.mode = "full";
        changed.resize(files.files.size());
        for (std::size_t i = 0; i < changed.size(); ++i)
            changed[i] = i;
    }
    report.changed = full ? 0 : changed.size();
    if (changed.empty()) {
        if (full)
            reportCheck(kind, report);
        return SUCCESS;
    }

    const std::uint64_t packageSize =
        files.packageSize > 0 ? static_cast<std::uint64_t>(files.packageSize) : 0;
    FileIndex index;
    if (RESULT_CODE r = loadInstalledIndex(kind, packageSize, index); r != SUCCESS) {
        logMessage("the file index of %s cannot be read : %s", updateKindName(kind),
                   ResultCodeName(r));
        forgetInstalledFiles(kind);
        return SUCCESS;
    }
    std::unordered_map<std::string, const FileIndexEntry*> byPath;
    byPath.reserve(index.files.size());
    for (const FileIndexEntry& e : index.files)
        byPath.emplace(e.path, &e);
    std::vector<const FileIndexEntry*> suspects;
    suspects.reserve(changed.size());
    for (std::size_t i : changed) {
        const auto it = byPath.find(files.files[i].path);
        if (it != byPath.end())
            suspects.push_back(it->second);
    }

    bool cancelled = false;
    const std::vector<bool> matches = hashCheck(suspects, dir, run, cancelled);
    if (cancelled)
        return USERCANCELED;
    std::vector<const FileIndexEntry*> good;
    std::vector<const FileIndexEntry*> broken;
    std::uint64_t brokenBytes = 0;
    for (std::size_t i = 0; i < suspects.size(); ++i) {
        if (matches[i]) {
            good.push_back(suspects[i]);
        } else {
            broken.push_back(suspects[i]);
            brokenBytes += suspects[i]->end() - suspects[i]->offset;
        }
    }
    report.broken = broken.size();
    // A file that was only touched is still the installed one: its new time is recorded, so
    // that the next quick check does not read it again.
    restamp(files, dir, good);
    if (broken.empty()) {
        if (!good.empty())
            saveInstalledFiles(stampsPath, files);
        reportCheck(kind, report);
        return SUCCESS;
    }

    // Repairing writes into the folder: a folder this process may not write is asked for
    // through the elevated relaunch, as an update would.
    if (run && run->needElevation(kind))
        return NEED_RERUN;
    // Ranges are read from the package the index describes, and no other.
    const bool samePackage = !remote.full.url.empty() && files.packageSize == remote.full.size &&
                             files.packageChecksum == remote.full.checksum;
    RESULT_CODE r = NOT_IMPLEMENT;
    if (!samePackage) {
        report.outcome = "full_package: another package";
    } else if (!repairByRanges(brokenBytes, packageSize)) {
        report.outcome = "full_package: too much broken";
    } else {
        r = repairFiles(broken, dir, remote.full.url, tmpDir(), packageFileName(remote.full.url),
                        run, report.repair);
        restamp(files, dir, report.repair.repaired);
        if (!report.repair.repaired.empty())
            saveInstalledFiles(stampsPath, files);
        if (r == SUCCESS) {
            report.outcome = "repaired";
            reportCheck(kind, report);
            return SUCCESS;
        }
        if (r == USERCANCELED || r == NOT_ENOUGH_DISK_FREE_SPACE) {
            report.outcome = ResultCodeName(r);
            reportCheck(kind, report);
            return r;
        }
        report.outcome = std::string("full_package: ") + ResultCodeName(r);
    }
    reportCheck(kind, report);
    logMessage("Update(%s) try to full update", updateKindName(kind));
    forgetInstalledFiles(kind);
    r = installFullPackage(kind, remote, run);
    // The game's record lies in its folder, which the full package emptied.
    return r == SUCCESS ? recordUpdate(kind, remote, run) : r;
}

}  // namespace

void beginFileChecks() {
    for (const ComponentRow& row : components()) {
        if (row.isLauncher || checksAhead().count(row.kind))
            continue;
        auto check = std::make_unique<QuickCheckAhead>();
        check->begin(installedStampsPath(row.kind), componentDir(row.kind));
        checksAhead()[row.kind] = std::move(check);
    }
}

void clearFileChecks() {
    checksAhead().clear();
}

bool fullCheckDue(bool asked) {
    unsigned every = 0;
    const std::string& setting = Config::instance().fullCheckEvery;
    const auto [end, ec] = std::from_chars(setting.data(), setting.data() + setting.size(), every);
    if (ec != std::errc() || end != setting.data() + setting.size())
        every = 0;
    if (every == 0)
        return asked;
    const std::wstring path = std::wstring(storageDir()) + kStartCountFile;
    std::string text;
    unsigned count = 0;
    if (readFileText(path.c_str(), kMaxStartCountBytes, text))
        std::from_chars(text.data(), text.data() + text.size(), count);
    const bool due = asked || count + 1 >= every;
    const std::string next = std::to_string(due ? 0 : count + 1);
    writeFileBytes(next.data(), next.size(), path.c_str());
    return due;
}

RESULT_CODE checkInstalledComponents(bool full, RunServices* run) {
    for (const ComponentRow& row : components()) {
        if (row.isLauncher)
            continue;
        const RESULT_CODE r = checkComponent(row.kind, full, run);
        if (r != SUCCESS)
            return r;
    }
    return SUCCESS;
}

}  // namespace Launcher
