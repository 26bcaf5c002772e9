#include "apply/unzip.h"

#include <cstring>
#include <limits>
#include <unordered_set>
#include <vector>

#include "apply/entry_names.h"
#include "apply/file_ops.h"
#include "apply/unzip_entry.h"
#include "apply/unzip_pipeline.h"
#include "apply/zip_host.h"
#include "core/log.h"
#include "core/run_services.h"
#include "core/strings.h"
#include "events/event.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/system.h"
#include "platform/text.h"

namespace Launcher {
namespace {

// Room kept free beyond the archive's uncompressed size.
constexpr std::uint64_t kSpaceMargin = 104857600;

std::uint64_t addSaturated(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

RESULT_CODE entryError(int unzCode, RESULT_CODE result, const std::string& name, const char* api) {
    if (result == SUCCESS || result == USERCANCELED)
        return result;
    Event event("error", "unzipError");
    if (unzCode != 0)
        event.setString("rz", unzCodeName(unzCode));
    event.setString("fn", name).setString("result", ResultCodeName(result)).setString("api", api);
    enQueue(event);
    return result;
}

RESULT_CODE zipError(int unzCode, const wchar_t* zipPath, const char* api) {
    Event event("error", "unzipError");
    if (unzCode != 0)
        event.setString("rz", unzCodeName(unzCode));
    event.setString("fn", toUtf8(zipPath))
        .setString("result", ResultCodeName(FAIL_TO_UNZIP))
        .setString("api", api);
    enQueue(event);
    return FAIL_TO_UNZIP;
}

void postOpenFail(const wchar_t* zipPath) {
    Event event("error", "unzip.openfail");
    event.setString("fn", toUtf8(zipPath)).setInt64("fnSize", fileSize(zipPath));
    enQueue(event);
}

// What stands on the way to an entry's target.
enum class Way {
    open,
    // A link that was there before the extraction: the entry is skipped, the link stays.
    throughLink,
    // A link this extraction made: the package leads its own entries elsewhere (refused).
    throughPlantedLink,
    // A file of the player's where the entry needs a folder: skipped, the file stays.
    throughPlayersFile,
};

// Directories below the destination that this extraction created or found to be real
// directories: the components of later entries are not looked at again. Nothing is ever
// written through a symbolic link (or junction).
class KnownDirectories {
public:
    explicit KnownDirectories(std::size_t destLength) : destLength_(destLength) {}

    // Makes sure every directory on the way to `target` (and `target` itself when it ends
    // with a separator) is a directory and no link; otherwise says what is in the way (at
    // `blocker`) and creates nothing. `players`: the way lies in the player's entries, whose
    // files are never replaced by folders.
    Way prepare(const std::wstring& target, bool players, std::wstring& blocker) {
        if (knowsParent(target))
            return Way::open;
        Way way = Way::open;
        anyUnknownParent(target, [&](const std::wstring& p) {
            if (platform::isSymlink(p))
                way = planted_.count(p) ? Way::throughPlantedLink : Way::throughLink;
            else if (players && isFile(p.c_str()))
                way = Way::throughPlayersFile;
            else
                return false;
            blocker = p;
            return true;
        });
        if (way != Way::open)
            return way;
        createDirectories(target.substr(0, parentLength(target) + 1).c_str());
        for (std::size_t i = destLength_ + 1; i < target.size(); ++i) {
            if (platform::isPathSeparator(target[i]))
                known_.insert(target.substr(0, i));
        }
        return Way::open;
    }
    // True when the directories on the way to `target` are all known already (or there are
    // none: it is directly in the destination).
    bool knowsParent(const std::wstring& target) const {
        const std::size_t length = parentLength(target);
        return length == 0 || known_.count(target.substr(0, length)) != 0;
    }
    bool knows(const std::wstring& path) const { return known_.count(path) != 0; }
    // Calls `visit` with each path on the way to `target` (excluding `target`) that is not
    // known, until it returns true; true then.
    template <typename Visit>
    bool anyUnknownParent(const std::wstring& target, const Visit& visit) const {
        for (std::size_t i = destLength_ + 1; i < target.size(); ++i) {
            if (!platform::isPathSeparator(target[i]))
                continue;
            const std::wstring prefix = target.substr(0, i);
            if (!known_.count(prefix) && visit(prefix))
                return true;
        }
        return false;
    }
    // An entry written at `target` may replace a directory this set holds, or be a link.
    void replacing(const std::wstring& target, bool link) {
        if (link || known_.count(target))
            known_.clear();
        if (link)
            planted_.insert(target);
    }

private:
    // The length of the path of the folder `target` is in, without its last separator; 0
    // when that folder is the destination.
    std::size_t parentLength(const std::wstring& target) const {
        std::size_t end = target.size();
        while (end > destLength_ && !platform::isPathSeparator(target[end - 1]))
            --end;
        return end <= destLength_ + 1 ? 0 : end - 1;
    }

    std::size_t destLength_;
    std::unordered_set<std::wstring> known_;
    // Targets of this extraction's link entries.
    std::unordered_set<std::wstring> planted_;
};

// Reads the archive and its central directory; the "unzip.openfail" event and
// FAIL_TO_OPEN_ZIP_FILE when that fails.
RESULT_CODE openArchive(ZipArchive& archive, const wchar_t* zipPath) {
    if (zipPath && archive.open(zipPath) == kZipOk)
        return SUCCESS;
    postOpenFail(zipPath);
    return FAIL_TO_OPEN_ZIP_FILE;
}

// The sum of the uncompressed sizes up to the first record that cannot be read.
std::uint64_t totalSize(ZipArchive& archive) {
    std::uint64_t total = 0;
    for (int c = archive.first(); c == kZipOk; c = archive.next())
        total = addSaturated(total, archive.current().uncompressedSize);
    return total;
}

bool endsWithSeparator(const std::string& name) {
    return !name.empty() && isEntrySeparator(name.back());
}

}  // namespace

RESULT_CODE checkPackage(const wchar_t* zipPath, const wchar_t* destDir, std::uint64_t freedBytes,
                         const std::wstring& launcherDir) {
    ZipArchive archive;
    RESULT_CODE r = openArchive(archive, zipPath);
    if (r != SUCCESS)
        return r;
    std::uint64_t total = 0;
    int c = archive.first();
    if (c != kZipOk)
        return zipError(c, zipPath, "unzGoToFirstFile");
    for (;;) {
        const ZipEntryInfo& entry = archive.current();
        if (refusedEntryName(entry.name))
            return entryError(0, FAIL_TO_UNZIP, withPlatformSeparators(entry.name),
                              "_unZipCurrentFile");
        total = addSaturated(total, entry.uncompressedSize);
        c = archive.next();
        if (c == kZipEndOfList)
            break;
        if (c != kZipOk)
            return zipError(c, zipPath, "unzGoToNextFile");
    }
    const std::uint64_t required = addSaturated(total, kSpaceMargin);
    return ensureDirectorySpace(destDir, required > freedBytes ? required - freedBytes : 0,
                                launcherDir);
}

namespace {

// Temporary and set-aside names of the replace rule: an entry named like one could meet the
// temporary file of another entry that is still being written.
bool looksLikeWorkName(const std::wstring& target) {
    std::size_t start = target.size();
    while (start > 0 && !platform::isPathSeparator(target[start - 1]))
        --start;
    const std::wstring file = target.substr(start);
    return file.find(L".tmp") != std::wstring::npos || file.find(L".delete") != std::wstring::npos;
}

// One unpacking: entries are looked at in archive order on the calling thread; files are
// written by the pipeline's workers and moved into place here, in the same order. Anything
// that changes the tree's shape for later entries (a link, a file where a directory or a
// queued file is, a name that could meet a temporary file) first waits until every earlier
// entry is in place.
class PackageExtraction {
public:
    PackageExtraction(const ZipArchive& archive, const wchar_t* destDir, unsigned workers,
                      std::uint64_t totalBytes, RunServices* run,
                      std::initializer_list<const wchar_t*> playersEntries)
        : run_(run),
          totalBytes_(totalBytes),
          running_(platform::modulePath()),
          pathText_(toUtf8(destDir)),
          players_(playersEntries.begin(), playersEntries.end()),
          directories_(fromUtf8(pathText_).size()),
          pipeline_(archive, workers, run) {}

    RESULT_CODE entry(ZipArchive& archive, const ZipEntryInfo& entry) {
        const PackageShare share{bytesBefore_, totalBytes_};
        bytesBefore_ = addSaturated(bytesBefore_, entry.uncompressedSize);
        const std::string& stored = entry.name;
        std::string name = withPlatformSeparators(stored);
        if (refusedEntryName(stored))
            return refuse(name);
        // "./" and the like name the destination itself, which exists already.
        if (namesDestination(stored))
            return SUCCESS;
        const std::string fullText = pathText_ + name;
        std::wstring target = fromUtf8(fullText);

        const ZipHost& host = ZipHost::forVersionMadeBy(entry.versionMadeBy);
        // A name ending in a separator is a directory, whatever the host says.
        const bool directory =
            endsWithSeparator(stored) || host.isDirectory(entry.externalAttributes);
        const bool link = !directory && host.isSymlink(entry.externalAttributes);
        const bool alone = link || directories_.knows(target) || looksLikeWorkName(target);
        if (alone || pipeline_.queues(target) ||
            (!directories_.knowsParent(target) &&
             directories_.anyUnknownParent(target,
                                           [&](const auto& p) { return pipeline_.queues(p); }))) {
            const RESULT_CODE r = settle();
            if (r != SUCCESS)
                return r;
        }
        const bool players = inPlayersEntries(stored);
        std::wstring blocker;
        switch (directories_.prepare(target, players, blocker)) {
            case Way::open:
                break;
            case Way::throughPlantedLink:
                return refuse(name);
            case Way::throughLink:
                return skip(fullText, "it passes through the link", blocker);
            case Way::throughPlayersFile:
                return skip(fullText, "it needs a folder where the player's file is", blocker);
        }
        if (players && !directory) {
            // Package files join the player's folders and overwrite the player's files, but
            // replace neither a folder nor a link of the player's, and a link replaces nothing.
            if (platform::isSymlink(target))
                return skip(fullText, "the player's link stays");
            if (isDirectory(target.c_str()))
                return skip(fullText, "the player's folder stays");
            if (link && pathExists(target.c_str()))
                return skip(fullText, "the player's file stays");
        }
        if (directory) {
            createDirectories(target.c_str());
            return SUCCESS;
        }
        directories_.replacing(target, link);
        if (link)
            return extractLink(archive, entry, target, name, fullText, share);
        while (pipeline_.full()) {
            const RESULT_CODE r = commitFront();
            if (r != SUCCESS)
                return r;
        }
        pipeline_.push(EntryPipeline::Job{
            entry, std::move(target), std::move(name), fullText, entryTime(entry), share, {}});
        if (alone)
            return settle();
        // What is written already goes into place now: the progress shown and the temporary
        // files left behind stay close to the entries being written.
        while (!pipeline_.empty() && pipeline_.frontReady()) {
            const RESULT_CODE r = commitFront();
            if (r != SUCCESS)
                return r;
        }
        return SUCCESS;
    }

    // Moves every queued entry into place, in order; the first failure ends it.
    RESULT_CODE settle() {
        while (!pipeline_.empty()) {
            const RESULT_CODE r = commitFront();
            if (r != SUCCESS)
                return r;
        }
        return SUCCESS;
    }

    // Leaves the entry out: logged (with the path in the way, when given), and the
    // extraction goes on.
    RESULT_CODE skip(const std::string& fullText, const char* why, const std::wstring& at = {}) {
        if (at.empty())
            logMessage("skip %s : %s", fullText.c_str(), why);
        else
            logMessage("skip %s : %s %s", fullText.c_str(), why, toUtf8(at).c_str());
        return SUCCESS;
    }

    // True when the stored name is one of the player's entries or lies below one.
    bool inPlayersEntries(const std::string& stored) const {
        if (players_.empty())
            return false;
        // The first component that is not "." nor empty.
        std::size_t start = 0, end = 0;
        for (;; start = end + 1) {
            end = start;
            while (end < stored.size() && !isEntrySeparator(stored[end]))
                ++end;
            const std::size_t length = end - start;
            if (end >= stored.size() || !(length == 0 || (length == 1 && stored[start] == '.')))
                break;
        }
        const std::wstring first = fromUtf8(stored.substr(start, end - start));
        for (const wchar_t* kept : players_) {
            if (platform::equalsIgnoreCase(first, kept))
                return true;
        }
        return false;
    }

    // Refuses the entry `name` once the entries before it are in place (their failure first).
    RESULT_CODE refuse(const std::string& name) {
        const RESULT_CODE r = settle();
        if (r != SUCCESS)
            return r;
        return entryError(0, FAIL_TO_UNZIP, name, "_unZipCurrentFile");
    }

    // The zip error `c` of the walk, once the entries before it are in place.
    RESULT_CODE walkError(int c, const wchar_t* zipPath, const char* api) {
        const RESULT_CODE r = settle();
        if (r != SUCCESS)
            return r;
        return zipError(c, zipPath, api);
    }

private:
    RESULT_CODE commitFront() {
        EntryPipeline::Job& job = pipeline_.front();
        const RESULT_CODE first = job.written.result;
        if ((first == FAIL_TO_WRITE_FILE || first == FAIL_TO_OPEN_FILE) && pipeline_.threaded() &&
            pipeline_.size() > 1) {
            // The files of later entries, written meanwhile, may have taken the room this one
            // lacked (a full disk): it is written again with no other file in progress, and so
            // is every later entry, so that it fails where one entry after another would.
            logMessage("write %s again, alone", job.fullText.c_str());
            pipeline_.writeAlone();
            pipeline_.rewriteFront();
        }
        const WrittenEntry& written = job.written;
        reportStreamFailures(written);
        RESULT_CODE r = written.result;
        if (r == SUCCESS)
            r = commitEntryFile(written.tmp, job.target);
        const RESULT_CODE result =
            finishEntry(r, written.unzCode, job.target, job.name, job.fullText);
        pipeline_.pop();
        return result;
    }

    // A failing entry's old file is removed, but never the program that is running nor a
    // file of the player's.
    RESULT_CODE finishEntry(RESULT_CODE r, int unzCode, const std::wstring& target,
                            const std::string& name, const std::string& fullText) {
        if (r == FAIL_TO_REMOVE_DIRECTORY)
            return r;
        if (r != SUCCESS) {
            if (target == running_)
                logMessage("keep the running program %s", fullText.c_str());
            else if (inPlayersEntries(name))
                logMessage("keep the player's file %s", fullText.c_str());
            else
                removeFile(target.c_str());
            return entryError(unzCode, r, name, "_unZipCurrentFile");
        }
        return cancelRequested(run_) ? USERCANCELED : SUCCESS;
    }

    RESULT_CODE extractLink(ZipArchive& archive, const ZipEntryInfo& entry,
                            const std::wstring& target, const std::string& name,
                            const std::string& fullText, const PackageShare& share) {
        RunServices* run = run_;
        EntryProgress progress = [share, run](std::uint64_t written) {
            if (run)
                run->setProgress(share.fraction(written));
        };
        int unzCode = 0;
        const RESULT_CODE r = extractSymlink(archive, entry, target, unzCode, progress, run);
        return finishEntry(r, unzCode, target, name, fullText);
    }

    RunServices* run_;
    const std::uint64_t totalBytes_;
    std::uint64_t bytesBefore_ = 0;
    const std::wstring running_;
    const std::string pathText_;
    const std::vector<const wchar_t*> players_;
    KnownDirectories directories_;
    EntryPipeline pipeline_;
};

}  // namespace

RESULT_CODE unzipPackage(const wchar_t* zipPath, const wchar_t* destDir,
                         const std::wstring& launcherDir, RunServices* run,
                         std::optional<unsigned> workers,
                         std::initializer_list<const wchar_t*> playersEntries) {
    ZipArchive archive;
    RESULT_CODE r = openArchive(archive, zipPath);
    if (r != SUCCESS)
        return r;
    const std::uint64_t total = totalSize(archive);
    r = ensureDirectorySpace(destDir, addSaturated(total, kSpaceMargin), launcherDir);
    if (r != SUCCESS)
        return r;
    int c = archive.first();
    if (c != kZipOk)
        return zipError(c, zipPath, "unzGoToFirstFile");
    PackageExtraction extraction(archive, destDir,
                                 workers.value_or(EntryPipeline::defaultWorkers()), total, run,
                                 playersEntries);
    for (;;) {
        r = extraction.entry(archive, archive.current());
        if (r != SUCCESS)
            return r;
        c = archive.next();
        if (c == kZipEndOfList)
            break;
        if (c != kZipOk)
            return extraction.walkError(c, zipPath, "unzGoToNextFile");
    }
    return extraction.settle();
}

}  // namespace Launcher
