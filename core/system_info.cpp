/*
 * Answers which operating system the launcher runs on: display name, dotted version and bitness.
 * The version is read from the platform once into a static record that the name and version texts
 * share. A failed read leaves the record at its defaults, so the version text is "0.0.0" and the
 * table gives "Windows Unknown".
 */
#include "core/system_info.h"

#include <cstdio>

#include "platform/system.h"

namespace Launcher {
namespace {

constexpr unsigned kHomeServerSuite = 0x8000;
// First build of version 10.0 that carries the newer names.
constexpr unsigned kBuildOfNewerNames = 22000;

unsigned versionCodeOf(unsigned major, unsigned minor) {
    // One byte for each part lets the name table switch on a single number: 6.1 becomes 0x0601 and
    // 10.0 becomes 0x0A00.
    return ((major & 0xFF) << 8) | (minor & 0xFF);
}

const char* tableName(const WindowsVersion& v) {
    const bool ws = v.workstation;
    switch (versionCodeOf(v.major, v.minor)) {
        case 0x0500:
            return "2000";
        case 0x0501:
            return "XP";
        case 0x0502:
            if (ws)
                return "XP Professional x64 Edition";
            // Home Server shares version 5.2 with Server 2003, so the suite bit has to be tested
            // before the Server 2003 names.
            if (v.suiteMask & kHomeServerSuite)
                return "Home Server";
            return v.serverR2 ? "Server 2003 R2" : "Server 2003";
        case 0x0600:
            return ws ? "Vista" : "Server 2008";
        case 0x0601:
            return ws ? "7" : "Server 2008 R2";
        case 0x0602:
            return ws ? "8" : "Server 2012";
        case 0x0603:
            return ws ? "8.1" : "Server 2012 R2";
        case 0x0A00:
            // Windows 10 and 11 both carry version 10.0, so only the build separates them: on a
            // workstation 19045 gives "10" and 22000 gives "11".
            if (v.build >= kBuildOfNewerNames)
                return ws ? "11" : "Server 2019";
            return ws ? "10" : "Server 2016";
        default:
            return "Unknown";
    }
}

}  // namespace

std::string windowsFullName(const WindowsVersion& v) {
    return std::string("Windows ") + tableName(v);
}

const OsVersionRecord& osVersionRecord() {
    // The lambda runs on the first call only, even when several threads arrive together.
    static const OsVersionRecord record = [] {
        OsVersionRecord r;
        platform::OsVersion os = platform::osVersion();
        if (!os.ok)
            return r;
        r.info.major = os.major;
        r.info.minor = os.minor;
        r.info.build = os.build;
        r.info.workstation = os.workstation;
        r.info.suiteMask = os.suiteMask;
        r.info.serverR2 = os.serverR2;
        r.versionCode = versionCodeOf(os.major, os.minor);
        return r;
    }();
    return record;
}

std::string osFullName() {
    // The platform names itself where it has a name of its own; Windows is named by the table.
    std::string own = platform::osDisplayName();
    if (!own.empty())
        return own;
    return windowsFullName(osVersionRecord().info);
}

std::string osVersion() {
    const WindowsVersion& v = osVersionRecord().info;
    // Three 32-bit numbers of up to 10 digits, two dots and the terminator need at most 33 bytes.
    char text[48];
    std::snprintf(text, sizeof text, "%u.%u.%u", v.major, v.minor, v.build);
    return text;
}

int osBits() {
    return platform::is64BitSystem() ? 64 : 32;
}

}  // namespace Launcher
