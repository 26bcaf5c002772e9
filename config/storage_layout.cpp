#include "config/storage_layout.h"

#include <cwctype>

#include "platform/path.h"
#include "platform/system.h"

namespace Launcher {
namespace {

constexpr wchar_t kSep = platform::kPathSeparator;

// A provider's cache: computed on first use; an empty result is computed again next time.
template <class Compute>
const wchar_t* cachedPath(std::wstring& cache, Compute compute) {
    if (cache.empty())
        cache = compute();
    return cache.c_str();
}

}  // namespace

std::wstring withoutTrailingSeparators(const std::wstring& dir) {
    size_t end = dir.size();
    while (end > 0 && platform::isPathSeparator(dir[end - 1]))
        --end;
    return dir.substr(0, end);
}

std::wstring withTrailingSeparator(const std::wstring& dir) {
    std::wstring out = withoutTrailingSeparators(dir);
    if (!out.empty())
        out += kSep;
    return out;
}

std::wstring joinPath(const std::wstring& dir, const std::wstring& name) {
    if (dir.empty())
        return std::wstring();
    if (name.empty())
        return dir;
    return withoutTrailingSeparators(dir) + kSep + name;
}

const wchar_t* exePath() {
    static std::wstring cache;
    return cachedPath(cache, [] { return platform::modulePath(); });
}

const wchar_t* launcherDir() {
    static std::wstring cache;
    return cachedPath(cache, [] {
        std::wstring exe = exePath();
        size_t pos = exe.find_last_of(L"\\/");
        return pos == std::wstring::npos ? std::wstring() : exe.substr(0, pos + 1);
    });
}

const wchar_t* storageDir() {
    static std::wstring cache;
    return cachedPath(cache, [] { return std::wstring(launcherDir()) + L"storage" + kSep; });
}

const wchar_t* configDir() {
    static std::wstring cache;
    return cachedPath(cache, [] { return std::wstring(storageDir()) + L".config" + kSep; });
}

const wchar_t* appDataDir() {
    static std::wstring cache;
    return cachedPath(cache, [] {
        return withTrailingSeparator(platform::specialFolder(platform::SpecialFolder::appData));
    });
}

const wchar_t* desktopDir() {
    static std::wstring cache;
    return cachedPath(cache, [] {
        return withTrailingSeparator(platform::specialFolder(platform::SpecialFolder::desktop));
    });
}

bool pathEqualsIgnoreCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return true;
}

}  // namespace Launcher
