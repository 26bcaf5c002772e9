#pragma once
// Internal to the Win32 layer: system errors as SysError and owners of kernel handles.
#include <windows.h>

#include <optional>
#include <string>

#include "platform/error.h"

namespace platform::win32 {

// The error `code` (GetLastError() by default) with the system's text for it.
SysError lastError(DWORD code = GetLastError());

// Closes a kernel handle when it goes out of scope; INVALID_HANDLE_VALUE and null own nothing.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : h_(h) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void reset(HANDLE h = nullptr) {
        if (valid())
            CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = nullptr;
};

// The machine the system runs on (IsWow64Process2); nullopt before Windows 10 1709.
inline constexpr USHORT kMachineAmd64 = 0x8664;
inline constexpr USHORT kMachineArm64 = 0xAA64;
std::optional<USHORT> nativeMachine();
// Whether a machine of that kind runs x64 programs: x64 always, ARM64 with the x64
// emulation of Windows 11.
bool runsX64(USHORT native, bool x64Emulated);

// The system's profile reader, with GetPrivateProfileStringW's arguments; tests hand in one
// that behaves like Windows where Wine is kinder.
using ProfileReader = DWORD(WINAPI*)(const wchar_t* section, const wchar_t* key,
                                     const wchar_t* defaultValue, wchar_t* out, DWORD size,
                                     const wchar_t* file);
// readProfileString (profile.h) over `reader`.
std::wstring readProfileStringWith(ProfileReader reader, const std::wstring& file,
                                   const std::wstring& section, const std::wstring& key,
                                   const std::wstring& defaultValue);

// The folder part of a path up to and including its last separator; empty without one.
std::wstring folderOf(const std::wstring& path);

// The form of `path` that a file call is given: absolute (GetFullPathNameW), with the "\\?\"
// prefix ("\\?\UNC\" for a share) that lifts the limit of 260 characters. A path that
// already carries a prefix ("\\?\", "\\.\", "\??\"), or that cannot be made absolute, is
// returned as it is.
std::wstring filePath(const std::wstring& path);
// The prefix rule of filePath for a path that is already absolute.
std::wstring prefixedFullPath(const std::wstring& full);

// Pauses between the tries of a file call that another program's handle blocks (an antivirus
// scanner, a backup or the search indexer opens a file for a moment): 3.55 s in all for a
// sharing or lock violation. Access denied is retried only for the first three pauses
// (0.35 s): it is also the lasting answer for a running program or a folder without rights,
// which the callers handle at once.
inline constexpr DWORD kHeldRetryPausesMs[] = {50, 100, 200, 400, 800, 1000, 1000};
inline constexpr size_t kDeniedRetryPauses = 3;

// Whether a call that failed with `code` after `tries` pauses is tried again.
inline bool retriesHeld(DWORD code, size_t tries) {
    constexpr size_t kPauses = sizeof kHeldRetryPausesMs / sizeof kHeldRetryPausesMs[0];
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
        return tries < kPauses;
    return code == ERROR_ACCESS_DENIED && tries < kDeniedRetryPauses;
}

// Runs `call` (true on success, else false with the thread's last error set) until it
// succeeds or fails for a reason that a pause does not cure; the last error is kept.
template <typename Call>
bool retryWhileHeld(Call call) {
    for (size_t tries = 0;; ++tries) {
        if (call())
            return true;
        const DWORD code = GetLastError();
        if (!retriesHeld(code, tries))
            return SetLastError(code), false;
        Sleep(kHeldRetryPausesMs[tries]);
    }
}

}  // namespace platform::win32
