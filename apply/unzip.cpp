#include "apply/unzip.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "apply/file_ops.h"
#include "apply/unzip_writer.h"
#include "apply/zip_host.h"
#include "core/log.h"
#include "core/run_services.h"
#include "core/strings.h"
#include "events/event.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/system.h"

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

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// Directories below the destination that this extraction created or found to be real
// directories: the components of later entries are not looked at again. Nothing is ever
// written through a symbolic link.
class KnownDirectories {
public:
    explicit KnownDirectories(std::size_t destLength) : destLength_(destLength) {}

    // Makes sure every directory on the way to `target` (and `target` itself when it ends
    // with a separator) is a directory and no link. False when one of them is a link.
    bool prepare(const std::wstring& target) {
        std::size_t end = target.size();
        while (end > destLength_ && !platform::isPathSeparator(target[end - 1]))
            --end;
        if (end <= destLength_ + 1)
            return true;  // directly in the destination
        const std::wstring deepest = target.substr(0, end - 1);
        if (known_.count(deepest))
            return true;
        for (std::size_t i = destLength_ + 1; i < end; ++i) {
            if (!platform::isPathSeparator(target[i]))
                continue;
            const std::wstring prefix = target.substr(0, i);
            if (!known_.count(prefix) && platform::isSymlink(prefix))
                return false;
        }
        createDirectories(target.substr(0, end).c_str());
        for (std::size_t i = destLength_ + 1; i < end; ++i) {
            if (platform::isPathSeparator(target[i]))
                known_.insert(target.substr(0, i));
        }
        return true;
    }
    // An entry written at `target` may replace a directory this set holds, or be a link.
    void replacing(const std::wstring& target, bool link) {
        if (link || known_.count(target))
            known_.clear();
    }

private:
    std::size_t destLength_;
    std::unordered_set<std::wstring> known_;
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
    return !name.empty() && isSeparator(name.back());
}

}  // namespace

bool leavesDirectory(const std::string& name) {
    if (name.empty())
        return false;
    if (name.find('\0') != std::string::npos)
        return true;  // the system would see only the text before it
    if (isSeparator(name[0]))
        return true;  // absolute, or a network prefix
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        return true;  // drive
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !isSeparator(name[end]))
            ++end;
        if (end - start == 2 && name[start] == '.' && name[start + 1] == '.')
            return true;
        start = end + 1;
    }
    return false;
}

bool namesDestination(const std::string& name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !isSeparator(name[end]))
            ++end;
        const std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".")
            return false;
        start = end + 1;
    }
    return true;
}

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
        if (leavesDirectory(entry.name)) {
            std::string name = entry.name;
            std::replace(name.begin(), name.end(), '/',
                         static_cast<char>(platform::kPathSeparator));
            return entryError(0, FAIL_TO_UNZIP, name, "_unZipCurrentFile");
        }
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

RESULT_CODE unzipPackage(const wchar_t* zipPath, const wchar_t* destDir,
                         const std::wstring& launcherDir, RunServices* run) {
    ZipArchive archive;
    RESULT_CODE r = openArchive(archive, zipPath);
    if (r != SUCCESS)
        return r;
    r = ensureDirectorySpace(destDir, addSaturated(totalSize(archive), kSpaceMargin), launcherDir);
    if (r != SUCCESS)
        return r;

    // A failing entry's old file is removed, but never the program that is running.
    const std::wstring running = platform::modulePath();
    const std::string pathText = toUtf8(destDir);
    const std::size_t destLength = fromUtf8(pathText).size();
    KnownDirectories directories(destLength);
    EntryBlockPool blocks;
    int c = archive.first();
    if (c != kZipOk)
        return zipError(c, zipPath, "unzGoToFirstFile");
    for (;;) {
        const ZipEntryInfo& entry = archive.current();
        const std::string& stored = entry.name;
        std::string name = stored;
        std::replace(name.begin(), name.end(), '/', static_cast<char>(platform::kPathSeparator));
        if (leavesDirectory(stored))
            return entryError(0, FAIL_TO_UNZIP, name, "_unZipCurrentFile");
        // "./" and the like name the destination itself, which exists already.
        if (!namesDestination(stored)) {
            const std::string fullText = pathText + name;
            const std::wstring target = fromUtf8(fullText);
            if (!directories.prepare(target))
                return entryError(0, FAIL_TO_UNZIP, name, "_unZipCurrentFile");

            const ZipHost& host = ZipHost::forVersionMadeBy(entry.versionMadeBy);
            // A name ending in a separator is a directory, whatever the host says.
            const bool directory =
                endsWithSeparator(stored) || host.isDirectory(entry.externalAttributes);
            const bool link = !directory && host.isSymlink(entry.externalAttributes);
            if (directory) {
                createDirectories(target.c_str());
            } else {
                directories.replacing(target, link);
                const std::uint64_t size = entry.uncompressedSize;
                EntryProgress progress = [size, run](std::uint64_t written) {
                    if (run)
                        run->setProgress(
                            size ? static_cast<float>(static_cast<double>(written) / size) : 1.0f);
                };
                int unzCode = 0;
                r = link ? extractSymlink(archive, entry, target, unzCode, progress, run)
                         : _unZipCurrentFile(archive, entry, target, unzCode, progress, &blocks,
                                             run);
                if (r == FAIL_TO_REMOVE_DIRECTORY)
                    return r;
                if (r != SUCCESS) {
                    if (target != running)
                        removeFile(target.c_str());
                    else
                        logMessage("keep the running program %s", fullText.c_str());
                    return entryError(unzCode, r, name, "_unZipCurrentFile");
                }
                if (cancelRequested(run))
                    return USERCANCELED;
            }
        }
        c = archive.next();
        if (c == kZipEndOfList)
            break;
        if (c != kZipOk)
            return zipError(c, zipPath, "unzGoToNextFile");
    }
    return SUCCESS;
}

}  // namespace Launcher
