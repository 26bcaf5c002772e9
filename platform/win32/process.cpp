#include "platform/process.h"

#include <windows.h>
// After windows.h:
#include <objbase.h>
#include <psapi.h>
#include <shellapi.h>

#include "platform/os.h"
#include "platform/text.h"
#include "platform/win32/native.h"

namespace platform {
namespace {

// Longest image path read (the long-path limit).
constexpr DWORD kMaxImagePathChars = 32768;
// EnumProcesses fills a caller's array; it grows up to the caller's maximum.
constexpr std::size_t kFirstProcessBatch = 1024;

// COM on the calling thread for the time of one call, as ShellExecuteExW asks (shell
// extensions and associations may use it). A thread already in another apartment keeps it.
class ScopedCom {
public:
    ScopedCom()
        : initialized_(SUCCEEDED(
              CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ScopedCom() {
        if (initialized_)
            CoUninitialize();
    }
    ScopedCom(const ScopedCom&) = delete;
    ScopedCom& operator=(const ScopedCom&) = delete;

private:
    bool initialized_;
};

}  // namespace

SysError os::startProcess(const std::wstring& dir, const std::wstring& file,
                          const std::wstring& parameters, const std::wstring& verb) {
    if (file.empty())
        return win32::lastError(ERROR_FILE_NOT_FOUND);
    SHELLEXECUTEINFOW info;
    ZeroMemory(&info, sizeof info);
    info.cbSize = sizeof info;
    // Synchronous start (no other thread may finish it after we return), no error dialog of
    // the shell: the caller reports failures itself.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = verb.empty() ? nullptr : verb.c_str();
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.lpDirectory = dir.empty() ? nullptr : dir.c_str();
    info.nShow = SW_SHOWNORMAL;
    ScopedCom com;
    if (!ShellExecuteExW(&info))
        return win32::lastError();
    return SysError{};
}

long userCancelledCode() {
    return ERROR_CANCELLED;
}

bool os::processIds(std::size_t maxCount, std::vector<std::uint32_t>& out) {
    out.clear();
    std::vector<DWORD> ids(std::min(maxCount, kFirstProcessBatch));
    for (;;) {
        if (ids.empty())
            return true;
        DWORD bytes = 0;
        const DWORD capacity = static_cast<DWORD>(ids.size() * sizeof(DWORD));
        if (!EnumProcesses(ids.data(), capacity, &bytes))
            return false;
        const std::size_t got = bytes / sizeof(DWORD);
        // A full array may have cut the list: try a larger one while the caller allows.
        if (got == ids.size() && ids.size() < maxCount) {
            ids.resize(std::min(maxCount, ids.size() * 2));
            continue;
        }
        for (std::size_t i = 0; i < got && out.size() < maxCount; ++i) {
            if (ids[i] != 0)
                out.push_back(ids[i]);
        }
        return true;
    }
}

std::optional<std::wstring> processImagePath(std::uint32_t id) {
    win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!process.valid())
        return std::nullopt;
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = static_cast<DWORD>(path.size());
        if (QueryFullProcessImageNameW(process.get(), 0, path.data(), &n)) {
            path.resize(n);
            return path;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= kMaxImagePathChars)
            return std::nullopt;
        path.resize(path.size() * 2);
    }
}

bool os::isProcessElevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    win32::UniqueHandle owner(token);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size))
        return false;
    return elevation.TokenIsElevated != 0;
}

}  // namespace platform
