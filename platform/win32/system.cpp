#include "platform/system.h"

#include <shlobj.h>
#include <windows.h>

#include <optional>

#include "platform/os.h"
#include "platform/win32/native.h"

namespace platform {
namespace {

// Longest module path the system reports (the long-path limit).
constexpr DWORD kMaxModulePathChars = 32768;

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);

}  // namespace

std::wstring os::modulePath() {
    std::wstring path(MAX_PATH, L'\0');
    // GetModuleFileNameW fills the buffer and returns its full size when the path is cut off, so
    // only a smaller result is complete. The buffer doubles from 260 characters through 520 and
    // 1040 up to 33280, the first size past the limit, and the search ends there.
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return std::wstring();
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= kMaxModulePathChars)
            return std::wstring();
        path.resize(path.size() * 2);
    }
}

std::wstring os::specialFolder(SpecialFolder which) {
    int csidl = CSIDL_APPDATA;
    switch (which) {
        case SpecialFolder::appData:
            csidl = CSIDL_APPDATA;
            break;
        case SpecialFolder::desktop:
            csidl = CSIDL_DESKTOPDIRECTORY;
            break;
        case SpecialFolder::programFiles:
            csidl = CSIDL_PROGRAM_FILES;
            break;
    }
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)))
        return std::wstring();
    return path;
}

// The 64-bit counter does not wrap after about 49.7 days as the 32-bit GetTickCount does.
std::uint64_t tickCountMs() {
    return GetTickCount64();
}

void sleepMs(unsigned ms) {
    Sleep(ms);
}

WallClock wallClockNow() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    constexpr std::uint64_t kEpochDifferenceTicks = 116444736000000000ULL;
    // A tick is 100 nanoseconds. With 15230000 ticks since 1970, the division by 10000000 gives 1
    // second, and 1523 milliseconds modulo 1000 leaves 523.
    const std::uint64_t since1970 = ticks - kEpochDifferenceTicks;
    return WallClock{static_cast<std::int64_t>(since1970 / 10000000ULL),
                     static_cast<int>((since1970 / 10000ULL) % 1000ULL)};
}

OsVersion osVersion() {
    OsVersion v;
    OSVERSIONINFOEXW info;
    ZeroMemory(&info, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    bool ok = false;
    // RtlGetVersion reports the real version; GetVersionExW is shimmed by the manifest.
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
        auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
        ok = rtlGetVersion && rtlGetVersion(&info) == 0;
    }
    if (!ok) {
        // The failed attempt may have touched the structure, so it is cleared and its size set
        // again; that size tells GetVersionExW to fill the extended fields too.
        ZeroMemory(&info, sizeof info);
        info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        ok = GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)) != 0;
#pragma GCC diagnostic pop
    }
    if (!ok)
        return v;
    v.ok = true;
    v.major = info.dwMajorVersion;
    v.minor = info.dwMinorVersion;
    v.build = info.dwBuildNumber;
    v.workstation = info.wProductType == VER_NT_WORKSTATION;
    v.suiteMask = info.wSuiteMask;
    v.serverR2 = GetSystemMetrics(SM_SERVERR2) != 0;
    return v;
}

std::string osDisplayName() {
    return std::string();
}

namespace win32 {

std::optional<USHORT> nativeMachine() {
    // Windows 10 1709: the real machine, also on ARM64, where IsWow64Process cannot tell.
    using IsWow64Process2Function = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    const auto isWow64Process2 = reinterpret_cast<IsWow64Process2Function>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process2")));
    USHORT process = 0, native = 0;
    if (isWow64Process2 && isWow64Process2(GetCurrentProcess(), &process, &native))
        return native;
    return std::nullopt;
}

bool runsX64(USHORT native, bool x64Emulated) {
    return native == kMachineAmd64 || (native == kMachineArm64 && x64Emulated);
}

}  // namespace win32

bool is64BitSystem() {
    if (const std::optional<USHORT> native = win32::nativeMachine())
        return *native == win32::kMachineAmd64 || *native == win32::kMachineArm64;
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

std::int64_t localTimeToUnixSeconds(int year, int month, int day, int hour, int minute,
                                    int second) {
    // The C runtime's time_t has 32 bits in this toolchain: the calendar is counted here.
    // Days since 1970 of the civil date (months carried into years first).
    std::int64_t y = year + (month - 1) / 12;
    std::int64_t m = (month - 1) % 12;
    if (m < 0) {
        m += 12;
        --y;
    }
    y -= m < 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (m + 10) % 12;  // March is 0
    const std::int64_t doy = (153 * mp + 2) / 5;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = era * 146097 + doe - 719468 + (day - 1);
    const std::int64_t asIfUtc = days * 86400 + hour * 3600 + minute * 60 + second;
    // The zone's offset at that time, by the system's rules (daylight saving included).
    constexpr std::int64_t kEpochDifferenceSeconds = 11644473600LL;
    constexpr std::int64_t kTicksPerSecond = 10000000LL;
    const auto ticks =
        static_cast<std::uint64_t>((asIfUtc + kEpochDifferenceSeconds) * kTicksPerSecond);
    FILETIME asIf{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME local, utc;
    FILETIME utcTime;
    if (!FileTimeToSystemTime(&asIf, &local) ||
        !TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) ||
        !SystemTimeToFileTime(&utc, &utcTime))
        return asIfUtc;
    const std::uint64_t utcTicks =
        (static_cast<std::uint64_t>(utcTime.dwHighDateTime) << 32) | utcTime.dwLowDateTime;
    return static_cast<std::int64_t>(utcTicks / kTicksPerSecond) - kEpochDifferenceSeconds;
}

bool runsX64Programs() {
    const std::optional<USHORT> native = win32::nativeMachine();
    if (!native)
        return is64BitSystem();
    // Windows 11: whether x64 programs run here (the emulation on ARM64).
    using GetMachineTypeAttributesFunction = HRESULT(WINAPI*)(USHORT, int*);
    const auto attributesOf =
        reinterpret_cast<GetMachineTypeAttributesFunction>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetMachineTypeAttributes")));
    constexpr int kUserEnabled = 1;
    int attributes = 0;
    const bool emulated = attributesOf &&
                          SUCCEEDED(attributesOf(win32::kMachineAmd64, &attributes)) &&
                          (attributes & kUserEnabled);
    return win32::runsX64(*native, emulated);
}

}  // namespace platform
