/*
 * Settles where the launcher runs from: the running file first takes the canonical name, then an
 * installation below program-files with the marker file is copied to the user's folder. Relocation
 * outranks elevation in the result, while a naming failure turns into NEED_RERUN when elevation is
 * needed.
 */
#include "update/self_update.h"

#include <optional>
#include <string>

#include "apply/file_ops.h"
#include "config/storage_layout.h"
#include "core/run_services.h"
#include "platform/text.h"
#include "update/self_update_cache.h"

namespace Launcher {
namespace {

bool launcherNeedsElevation(RunServices* run) {
    return run && run->needElevation(launcher);
}

const std::wstring& cachedProgramFilesDir() {
    std::optional<std::wstring>& dir = detail::programFilesCache();
    // An empty answer is remembered too: the optional tells it from a folder not asked for yet,
    // and keepLauncherInPlace() skips relocation for it.
    if (!dir)
        dir = programFilesDir();
    return *dir;
}

// Makes the running executable bear the canonical name. SUCCESS or the failure's code.
RESULT_CODE takeCanonicalName(const std::wstring& exe, const std::wstring& canonical) {
    if (RESULT_CODE c = reserveDelete(canonical.c_str()); c != SUCCESS)
        return c;
    if (renamePath(exe.c_str(), canonical.c_str()))
        return SUCCESS;
    // A copy also serves: the canonical file then exists, while the process goes on under its old
    // name.
    if (copyFile(exe.c_str(), canonical.c_str()))
        return SUCCESS;
    return FAIL_TO_COPY;
}

}  // namespace

RESULT_CODE keepLauncherInPlace(RunServices* run) {
    const bool elevate = launcherNeedsElevation(run);
    const std::wstring dir = launcherDir();
    const std::wstring exe = exePath();
    const std::wstring canonical = joinPath(dir, kCanonicalLauncherName);

    // A name differing only in letter case is the running file itself.
    if (!pathEqualsIgnoreCase(exe, canonical)) {
        if (RESULT_CODE c = takeCanonicalName(exe, canonical); c != SUCCESS)
            return elevate ? NEED_RERUN : c;
    }

    const std::wstring& programFiles = cachedProgramFilesDir();
    // More than three characters rules out a bare drive root such as C:\, which is exactly three.
    if (!programFiles.empty() && dir.size() > 3 &&
        platform::startsWithIgnoreCase(dir, programFiles) &&
        isFile(joinPath(dir, kRelocationMarkerFile).c_str())) {
        const std::wstring bin =
            withTrailingSeparator(joinPath(brandStorageDir(), kRelocationFolderName));
        createDirectories(bin.c_str());
        for (const wchar_t* name : kRelocationFiles) {
            // The names are appended directly, so launcherDir() has to end in a separator.
            const std::wstring from = dir + name;
            const std::wstring to = bin + name;
            // Files already in the relocation folder stay as they are.
            if (isFile(from.c_str()) && !isFile(to.c_str()))
                copyFile(from.c_str(), to.c_str());
        }
        return NEED_RERUN_IN_APPDATA;
    }
    return elevate ? NEED_RERUN : SUCCESS;
}

namespace detail {

std::optional<std::wstring>& programFilesCache() {
    static std::optional<std::wstring> dir;
    return dir;
}

}  // namespace detail
}  // namespace Launcher
