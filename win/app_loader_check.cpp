#include "win/app_loader_check.h"

#include <system_error>
#include <utility>
#include <vector>

#include "apply/file_ops.h"
#include "config/storage_layout.h"
#include "platform/executable.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/text.h"
#include "update/version_info.h"
#include "win/app_launch.h"
#include "win/run_stages.h"

namespace Launcher {
int archCodeFromName(const char* name) {
    if (!name)
        return kArchUnknown;
    if (platform::asciiEqualsIgnoreCase(name, "x86"))
        return kArchX86;
    if (platform::asciiEqualsIgnoreCase(name, "x64"))
        return kArchX64;
    return kArchUnknown;
}

bool isAppLoaderRunning(const wchar_t* dir) {
    const std::wstring wanted = dir ? dir : L"";
    std::vector<std::uint32_t> ids;
    if (!platform::processIds(kMaxCheckedProcesses, ids))
        return false;
    for (std::uint32_t id : ids) {
        // On Windows, id 0 is the idle process, which has no image file.
        if (id == 0)
            continue;
        std::optional<std::wstring> image = platform::processImagePath(id);
        if (!image)
            continue;
        size_t cut = image->size();
        while (cut > 0 && !platform::isPathSeparator((*image)[cut - 1]))
            --cut;
        std::wstring baseName = image->substr(cut);
        if (baseName.size() > kMaxModuleNameChars)
            baseName = L"<unknown>";
        if (!pathEqualsIgnoreCase(baseName, kAppLoaderFile) || image->size() > kMaxModuleNameChars)
            continue;
        if (pathEqualsIgnoreCase(image->substr(0, cut), wanted))
            return true;
    }
    return false;
}

AppLoaderRunningCheck::~AppLoaderRunningCheck() {
    if (thread_.joinable())
        thread_.join();
}

void AppLoaderRunningCheck::begin(std::wstring dir) {
    if (begun_)
        return;
    begun_ = true;
    dir_ = std::move(dir);
    try {
        thread_ = std::thread([this] { answer_ = isAppLoaderRunning(dir_.c_str()); });
    } catch (const std::system_error&) {
        // No thread: the first answer looks itself.
    }
}

bool AppLoaderRunningCheck::running(const wchar_t* dir) {
    if (!begun_ || !thread_.joinable() || dir_ != (dir ? dir : L""))
        return isAppLoaderRunning(dir);
    thread_.join();
    // Only the first answer may be that old.
    dir_.clear();
    return answer_;
}

int binaryArch(const wchar_t* dir) {
    switch (platform::executableBits(joinPath(dir ? dir : L"", kAppLoaderFile))) {
        case platform::ExecutableBits::bits32:
            return kArchX86;
        case platform::ExecutableBits::bits64:
            return kArchX64;
        default:
            return kArchUnknown;
    }
}

const char* appLoaderUpdatePathCheck(UPDATE kind, const CVersionInfo& local,
                                     const CVersionInfo& remote) {
    // A finding of the base checks is returned as it is; the checks below, with their removals, do
    // not run then.
    if (const char* base = baseUpdatePathCheck(kind, local, remote))
        return base;
    if (kind != app_loader)
        return nullptr;
    if (!pathExists(joinPath(loaderDir(), kAppLoaderFile).c_str()))
        return "not exists app loader executable file!(ROviv.exe)";
    const int wanted = archCodeFromName(remote.arch.c_str());
    // A manifest arch other than x86 or x64, an empty one included, turns the comparison off.
    if (wanted != kArchUnknown) {
        const int actual = binaryArch(loaderDir());
        // Only two known codes that differ lead to the removal, such as x64 (2) wanted and x86 (1)
        // installed.
        if (actual != kArchUnknown && actual != wanted) {
            // The record goes before the files, so a removal cut short does not leave a record
            // without its files.
            if (!local.loadedPath.empty())
                removeFile(local.loadedPath.c_str());
            removeAll(loaderDir());
            return "MISMATCH_ARCHITECTURE";
        }
    }
    return nullptr;
}

}  // namespace Launcher
