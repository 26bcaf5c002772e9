#include "config/storage_layout.h"

#include "apply/file_ops.h"
#include "config/config.h"
#include "config/storage_layout_cache.h"
#include "core/components.h"
#include "core/strings.h"
#include "platform/env.h"
#include "platform/path.h"
#include "platform/system.h"
#include "platform/text.h"

namespace Launcher {
namespace {

constexpr wchar_t kSep = platform::kPathSeparator;

detail::LayoutCache& cache() {
    return detail::layoutCache();
}

// A provider's cache: computed on first use; an empty result is computed again next time.
// Computed without the lock (it may need other providers, log, or wait for other one-time
// work); a value once stored never changes, so the text stays valid.
template <class Compute>
const wchar_t* cachedPath(std::wstring& slot, Compute compute) {
    {
        std::lock_guard lock(detail::layoutCacheMutex());
        if (!slot.empty())
            return slot.c_str();
    }
    std::wstring value = compute();
    std::lock_guard lock(detail::layoutCacheMutex());
    if (slot.empty())
        slot = std::move(value);
    return slot.c_str();
}

// Expects dir to end with a separator already, as the providers' results do; none is inserted
// between dir and name.
std::wstring sub(const wchar_t* dir, const wchar_t* name) {
    return std::wstring(dir) + name + kSep;
}

// Runs inside the compute step, so the directory is created when the path is first cached and not
// on later calls.
std::wstring createdDirectory(std::wstring dir) {
    createDirectories(dir.c_str());
    return dir;
}

bool isBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

}  // namespace

// May strip everything: a path made only of separators becomes "", and "C:\" becomes "C:".
std::wstring withoutTrailingSeparators(const std::wstring& dir) {
    size_t end = dir.size();
    while (end > 0 && platform::isPathSeparator(dir[end - 1]))
        --end;
    return dir.substr(0, end);
}

std::wstring withTrailingSeparator(const std::wstring& dir) {
    std::wstring out = withoutTrailingSeparators(dir);
    // An empty path stays empty, since a lone separator would name the root of the current drive.
    if (!out.empty())
        out += kSep;
    return out;
}

std::wstring joinPath(const std::wstring& dir, const std::wstring& name) {
    if (dir.empty())
        return std::wstring();
    if (name.empty())
        return dir;
    // Stripping first gives a single separator at the joint: "C:\a\\" and "b" join to "C:\a\b".
    return withoutTrailingSeparators(dir) + kSep + name;
}

const wchar_t* exePath() {
    return cachedPath(cache().exe, [] { return platform::modulePath(); });
}

const wchar_t* launcherDir() {
    return cachedPath(cache().launcher, [] {
        std::wstring exe = exePath();
        size_t pos = exe.find_last_of(L"\\/");
        // Keeping pos + 1 characters retains the separator: "C:\x\a.exe" gives "C:\x\".
        return pos == std::wstring::npos ? std::wstring() : exe.substr(0, pos + 1);
    });
}

const wchar_t* storageDir() {
    return cachedPath(cache().storage, [] { return sub(launcherDir(), L"storage"); });
}

const wchar_t* configDir() {
    return cachedPath(cache().config, [] { return sub(storageDir(), L".config"); });
}

const wchar_t* loaderDir() {
    return cachedPath(cache().loader, [] { return sub(launcherDir(), L"Loader"); });
}

const wchar_t* gameDir() {
    return cachedPath(cache().game, [] { return sub(launcherDir(), L"Game"); });
}

const wchar_t* appDataDir() {
    return cachedPath(cache().appData, [] {
        return withTrailingSeparator(platform::specialFolder(platform::SpecialFolder::appData));
    });
}

const wchar_t* desktopDir() {
    return cachedPath(cache().desktop, [] {
        return withTrailingSeparator(platform::specialFolder(platform::SpecialFolder::desktop));
    });
}

std::wstring appDataSub(const std::wstring& name) {
    return withTrailingSeparator(std::wstring(appDataDir()) + name);
}

const wchar_t* brandStorageDir() {
    // pathId is read once. If this ran before the configuration was loaded, a path built without
    // the right pathId would be non-empty and so stay cached for the run, along with the folders
    // derived from it.
    return cachedPath(cache().brandStorage,
                      [] { return appDataSub(fromUtf8(Config::instance().pathId)); });
}

const wchar_t* windowsDir() {
    return cachedPath(cache().windows, [] { return sub(brandStorageDir(), L"windows"); });
}

const wchar_t* clientStorageDir() {
    return cachedPath(cache().clientStorage, [] { return sub(brandStorageDir(), L"AA.Storage"); });
}

const wchar_t* tmpDir() {
    return cachedPath(cache().tmp, [] {
        return createdDirectory(appDataSub(kLauncherTempFolder) + Config::instance().storageId +
                                kSep);
    });
}

const wchar_t* backupDir() {
    return cachedPath(cache().backup, [] { return createdDirectory(sub(tmpDir(), L"backup")); });
}

std::wstring componentDir(UPDATE kind) {
    const ComponentRow* row = componentRow(kind);
    if (!row)
        return std::wstring();
    return *row->folder ? sub(launcherDir(), row->folder) : std::wstring(launcherDir());
}

std::wstring versionRecordDir(UPDATE kind) {
    const ComponentRow* row = componentRow(kind);
    return row && row->recordInFolder ? componentDir(kind) : std::wstring(storageDir());
}

std::wstring inConfigDir(const std::wstring& name) {
    return configDir() + name;
}

std::wstring inLauncherDir(const std::wstring& name) {
    return launcherDir() + name;
}

std::wstring inWindowsDir(const std::wstring& name) {
    return windowsDir() + name;
}

std::wstring inTmpDir(const std::wstring& name, bool withSlash) {
    std::wstring path = tmpDir() + name;
    // With an empty name the path is tmpDir itself, which already ends with a separator; another
    // would double it.
    if (withSlash && !name.empty())
        path += kSep;
    return path;
}

// An empty `exists` is replaced by pathExists, so a caller can supply its own rule, for example to
// accept only some kinds of file.
std::wstring findFile(const std::wstring& name, int mode, const ExistsCheck& exists) {
    ExistsCheck check =
        exists ? exists : [](const std::wstring& p) { return pathExists(p.c_str()); };
    // Modes with a single location leave the second entry empty, and the loop below skips it. The
    // array order is the search priority.
    std::wstring candidates[2];
    switch (mode) {
        case 1:
            candidates[0] = inConfigDir(name);
            candidates[1] = inLauncherDir(name);
            break;
        case 2:
            candidates[0] = inWindowsDir(name);
            break;
        case 3:
            candidates[0] = inConfigDir(name);
            break;
        case 4:
            candidates[0] = inLauncherDir(name);
            break;
        default:
            candidates[0] = inWindowsDir(name);
            candidates[1] = inLauncherDir(name);
            break;
    }
    for (const std::wstring& c : candidates)
        if (!c.empty() && check(c))
            return c;
    return std::wstring();
}

// Example: "C:\Program Files (x86)\" loses its separator, then the five characters of "(x86)",
// then the blank before them, leaving "C:\Program Files".
std::wstring programFilesDir() {
    std::wstring dir = platform::specialFolder(platform::SpecialFolder::programFiles);
    size_t end = dir.size();
    // Separators and blanks must go first, or the "(x86)" ending would not be at the end of the
    // string when it is compared.
    while (end > 0 && (platform::isPathSeparator(dir[end - 1]) || isBlank(dir[end - 1])))
        --end;
    dir.resize(end);
    if (!dir.empty()) {
        if (platform::endsWithIgnoreCase(dir, L"(x86)")) {
            dir.resize(dir.size() - 5);
            size_t first = 0;
            while (first < dir.size() && isBlank(dir[first]))
                ++first;
            size_t last = dir.size();
            while (last > first && isBlank(dir[last - 1]))
                --last;
            dir = dir.substr(first, last - first);
        }
        return dir;
    }
    // Reached only when the platform reports no folder; the path is then built from the system
    // drive, with C: as the last resort.
    std::wstring drive = platform::getEnvWide(L"SystemDrive").value_or(L"");
    if (drive.empty())
        drive = L"C:";
    return drive + kSep + L"Program Files";
}

bool pathEqualsIgnoreCase(const std::wstring& a, const std::wstring& b) {
    return platform::equalsIgnoreCase(a, b);
}

namespace detail {

LayoutCache& layoutCache() {
    static LayoutCache c;
    return c;
}

std::mutex& layoutCacheMutex() {
    static std::mutex m;
    return m;
}

}  // namespace detail
}  // namespace Launcher
