// The disk-space check that also creates the target directory.
#include <cwchar>
#include <string>

#include "apply/file_ops.h"
#include "core/log.h"
#include "core/strings.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"

namespace Launcher {
namespace {

bool isTrimmed(wchar_t c) {
    return platform::isPathSeparator(c) || c == L' ' || c == L'\t';
}

// True when `dir` lies in the launcher's own directory `base` (case ignored), where a failure to
// create means the installation itself is not writable.
bool isBelowLauncherDir(const std::wstring& dir, std::wstring base) {
    while (!base.empty() && isTrimmed(base.back()))
        base.pop_back();
    return platform::startsWithIgnoreCase(dir, base);
}

}  // namespace

RESULT_CODE ensureDirectorySpace(const wchar_t* directory, std::uint64_t requiredBytes,
                                 const std::wstring& launcherDir) {
    if (!directory || !*directory)
        return INVALID_PARAM_DEST;
    // Whether it exists afterwards is what counts, not whether it was created now.
    createDirectories(directory);
    if (pathExists(directory)) {
        const std::uint64_t free = platform::freeBytes(directory).value_or(0);
        if (free > requiredBytes)
            return SUCCESS;
        logMessage("Not Enough space %llu < %llu : %s", static_cast<unsigned long long>(free),
                   static_cast<unsigned long long>(requiredBytes), toUtf8(directory).c_str());
        return NOT_ENOUGH_DISK_FREE_SPACE;
    }
    return isBelowLauncherDir(directory, launcherDir) ? FAIL_TO_CREATE_DIRECTORY
                                                      : FAIL_TO_INIT_STORAGE;
}

}  // namespace Launcher
