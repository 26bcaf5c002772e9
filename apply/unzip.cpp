#include "apply/unzip.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include "apply/file_ops.h"
#include "apply/zip_host.h"
#include "core/log.h"
#include "core/run_services.h"
#include "core/strings.h"
#include "events/event.h"
#include "platform/files.h"
#include "platform/path.h"

namespace Launcher {
namespace {

// Programs in a package (the app loader, the launcher) must stay runnable where the system
// has execute bits: an entry whose mode has any of them gets owner rwx and the group/other
// read and execute bits it names. Write bits beyond the owner's are never granted.
void keepExecutableBits(const std::wstring& target, std::uint32_t mode) {
    constexpr std::uint32_t kExecuteBits = 0111;
    if ((mode & kExecuteBits) == 0)
        return;
    platform::SysError err;
    platform::setPermissions(target, (mode & 0755) | 0700, err);
}

// A longer stored name is cut to this many bytes.
constexpr std::size_t kMaxEntryName = 1024;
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

// True when a directory below the destination on the way to `target` is a symbolic link:
// nothing is ever written through a link.
bool passesThroughLink(const std::wstring& target, std::size_t destLength) {
    for (std::size_t i = destLength; i < target.size(); ++i) {
        if (platform::isPathSeparator(target[i]) && i > destLength &&
            platform::isSymlink(target.substr(0, i)))
            return true;
    }
    return false;
}

// A name with no component but "." names the destination itself.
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

RESULT_CODE unzipPackage(const wchar_t* zipPath, const wchar_t* destDir,
                         const std::wstring& launcherDir) {
    zlib_filefunc64_def functions;
    fillWidePathFileFunctions(&functions);
    _Unzip archive(zipPath ? unzOpen2_64(zipPath, &functions) : nullptr);
    unz_global_info64 global;
    if (!archive || unzGetGlobalInfo64(archive.get(), &global) != UNZ_OK) {
        postOpenFail(zipPath);
        return FAIL_TO_OPEN_ZIP_FILE;
    }
    unzFile zip = archive.get();

    std::uint64_t total = 0;
    for (int c = unzGoToFirstFile(zip); c == UNZ_OK; c = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        total = addSaturated(total, info.uncompressed_size);
    }
    RESULT_CODE r = ensureDirectorySpace(destDir, addSaturated(total, kSpaceMargin), launcherDir);
    if (r != SUCCESS)
        return r;

    const std::string pathText = toUtf8(destDir);
    const std::size_t destLength = fromUtf8(pathText).size();
    int c = unzGoToFirstFile(zip);
    if (c != UNZ_OK)
        return zipError(c, zipPath, "unzGoToFirstFile");
    for (;;) {
        unz_file_info64 info;
        char nameBuffer[kMaxEntryName + 1] = {};
        c = unzGetCurrentFileInfo64(zip, &info, nameBuffer, kMaxEntryName, nullptr, 0, nullptr, 0);
        if (c != UNZ_OK)
            return entryError(c, FAIL_TO_UNZIP, nameBuffer, "unzGetCurrentFileInfo");
        const std::string stored(nameBuffer,
                                 std::min<std::size_t>(info.size_filename, kMaxEntryName));
        std::string name = stored;
        std::replace(name.begin(), name.end(), '/', static_cast<char>(platform::kPathSeparator));
        const std::string fullText = pathText + name;
        const std::wstring target = fromUtf8(fullText);

        if (leavesDirectory(stored) || namesDestination(stored) ||
            passesThroughLink(target, destLength))
            return entryError(0, FAIL_TO_UNZIP, name, "_unZipCurrentFile");

        const ZipHost& host = ZipHost::forVersionMadeBy(info.version);
        const std::uint32_t attributes = static_cast<std::uint32_t>(info.external_fa);
        const bool link = host.isSymlink(attributes);
        if (!link && host.isDirectory(attributes)) {
            createDirectories(target.c_str());
            setEntryTime(target, info);
        } else {
            if (isDirectory(target.c_str()) && !removeAll(target.c_str())) {
                logMessage("\n\t- exists directory to write file : %s", fullText.c_str());
                return FAIL_TO_REMOVE_DIRECTORY;
            }
            createDirectories(parentPath(target).c_str());
            const std::uint64_t size = info.uncompressed_size;
            EntryProgress progress = [size](std::uint64_t written) {
                if (RunServices* driver = currentRun())
                    driver->setProgress(
                        size ? static_cast<float>(static_cast<double>(written) / size) : 1.0f);
            };
            int unzCode = 0;
            r = link ? extractSymlink(zip, info, target, unzCode, progress)
                     : _unZipCurrentFile(zip, info, target, unzCode, progress);
            if (r != SUCCESS) {
                removeFile(target.c_str());
                return entryError(unzCode, r, name, "_unZipCurrentFile");
            }
            if (!link)
                keepExecutableBits(target, host.mode(attributes));
            if (isCancelRequested())
                return USERCANCELED;
        }
        c = unzGoToNextFile(zip);
        if (c == UNZ_END_OF_LIST_OF_FILE)
            break;
        if (c != UNZ_OK)
            return zipError(c, zipPath, "unzGoToNextFile");
    }
    return SUCCESS;
}

}  // namespace Launcher
