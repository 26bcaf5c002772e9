#pragma once
// The operating system the launcher runs on, for the start event and the User-Agent.
#include <string>

namespace Launcher {

// Windows version facts as the name table reads them.
struct WindowsVersion {
    unsigned major = 0, minor = 0, build = 0;
    bool workstation = true;
    unsigned suiteMask = 0;
    bool serverR2 = false;
};

// "Windows " followed by the table's name for the version ("Unknown" outside the table).
std::string windowsFullName(const WindowsVersion& v);

// The version record, read once: versionCode = (major & 0xFF) * 256 + (minor & 0xFF), 0 when
// the version could not be read.
struct OsVersionRecord {
    unsigned versionCode = 0;
    WindowsVersion info;
};
const OsVersionRecord& osVersionRecord();

// The display name: the Windows table on Windows, the platform's own name elsewhere.
std::string osFullName();
// "major.minor.build".
std::string osVersion();
// 64 when the 32-bit launcher runs on a 64-bit system, else 32.
int osBits();

}  // namespace Launcher
