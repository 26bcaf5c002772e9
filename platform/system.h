#pragma once
// Facts about the running process and the machine.
#include <cstdint>
#include <string>

namespace platform {

// Full path of the running executable.
std::wstring modulePath();

enum class SpecialFolder { appData, desktop, programFiles };
// The folder, empty when it cannot be determined.
std::wstring specialFolder(SpecialFolder which);

// Milliseconds since an arbitrary start, monotonic.
std::uint64_t tickCountMs();
void sleepMs(unsigned ms);

// Wall clock as seconds since 1970 and the millisecond part, UTC.
struct WallClock {
    std::int64_t seconds = 0;
    int millis = 0;
};
WallClock wallClockNow();

struct OsVersion {
    bool ok = false;
    unsigned major = 0, minor = 0, build = 0;
    bool workstation = true;
    unsigned suiteMask = 0;
    bool serverR2 = false;
};
OsVersion osVersion();
// Seconds since 1970 UTC of a local calendar time of this machine's time zone, in 64 bits (a
// 32-bit time_t ends in 2038; zip times reach 2107). Fields out of range carry over as in
// mktime (day 0 is the last day of the month before); tm_isdst is chosen by the zone.
std::int64_t localTimeToUnixSeconds(int year, int month, int day, int hour, int minute, int second);
// Display name of the system where the platform has one of its own (empty on Windows, where
// the name comes from the version table).
std::string osDisplayName();
// True when the operating system is 64-bit while the process may be 32-bit.
bool is64BitSystem();
// True when the machine runs x64 programs: an x64 system, or an ARM64 one that emulates x64
// (Windows 11); an ARM64 system without that emulation runs x86 programs only. POSIX: as
// is64BitSystem().
bool runsX64Programs();

}  // namespace platform
