/*
 * Checks how a Windows version record becomes a system name, a version text and a bit width. The
 * first test feeds fixed records to windowsFullName(), so its result does not depend on the
 * machine. The second reads the real record of the machine and mostly compares the derived values
 * with it.
 */
#include "core/system_info.h"

#include <gtest/gtest.h>

#include <regex>

namespace Launcher {
namespace {

TEST(WindowsFullName, NameTable) {
    constexpr bool ws = true, server = false;
    // Version 5.2 is decided by workstation, suite mask and serverR2 together, and 10.0 by the
    // build: 21999 is still Windows 10, 22000 is Windows 11. Versions that match no entry, such as
    // 6.4, are unknown.
    struct Case {
        unsigned major, minor, build;
        bool workstation;
        unsigned suiteMask;
        bool serverR2;
        const char* name;
    } cases[] = {
        {5, 0, 2195, ws, 0, false, "Windows 2000"},
        {5, 1, 2600, ws, 0, false, "Windows XP"},
        {5, 2, 3790, ws, 0x8000, true, "Windows XP Professional x64 Edition"},
        {5, 2, 3790, server, 0x8000, true, "Windows Home Server"},
        {5, 2, 3790, server, 0, false, "Windows Server 2003"},
        {5, 2, 3790, server, 0, true, "Windows Server 2003 R2"},
        {6, 0, 6002, ws, 0, false, "Windows Vista"},
        {6, 0, 6002, server, 0, false, "Windows Server 2008"},
        {6, 1, 7601, ws, 0, false, "Windows 7"},
        {6, 1, 7601, server, 0, false, "Windows Server 2008 R2"},
        {6, 2, 9200, ws, 0, false, "Windows 8"},
        {6, 2, 9200, server, 0, false, "Windows Server 2012"},
        {6, 3, 9600, ws, 0, false, "Windows 8.1"},
        {6, 3, 9600, server, 0, false, "Windows Server 2012 R2"},
        {10, 0, 21999, ws, 0, false, "Windows 10"},
        {10, 0, 22000, ws, 0, false, "Windows 11"},
        {10, 0, 21999, server, 0, false, "Windows Server 2016"},
        {10, 0, 22000, server, 0, false, "Windows Server 2019"},
        {6, 4, 9841, ws, 0, false, "Windows Unknown"},
        {11, 0, 30000, ws, 0, false, "Windows Unknown"},
        {0, 0, 0, ws, 0, false, "Windows Unknown"},
        {4, 10, 1998, ws, 0, false, "Windows Unknown"},
        // Only the low 8 bits of each number make the version code.
        {0x10A, 0x100, 21999, ws, 0, false, "Windows 10"},
    };
    for (const Case& c : cases) {
        WindowsVersion v;
        v.major = c.major;
        v.minor = c.minor;
        v.build = c.build;
        v.workstation = c.workstation;
        v.suiteMask = c.suiteMask;
        v.serverR2 = c.serverR2;
        EXPECT_EQ(windowsFullName(v), c.name)
            << c.major << "." << c.minor << "." << c.build << (c.workstation ? " ws" : " server");
    }
}

TEST(SystemInfo, VersionRecordNamesAndBitsOfThisMachine) {
    const OsVersionRecord& record = osVersionRecord();
    EXPECT_EQ(&record, &osVersionRecord()) << "read once and kept";
    // The major number fills the high byte and the minor the low one, so 6.1 gives 0x0601 and 10.0
    // gives 0x0A00.
    EXPECT_EQ(record.versionCode, ((record.info.major & 0xFF) << 8) | (record.info.minor & 0xFF));
    EXPECT_EQ(osVersion(), std::to_string(record.info.major) + "." +
                               std::to_string(record.info.minor) + "." +
                               std::to_string(record.info.build));
    EXPECT_TRUE(std::regex_match(osVersion(), std::regex(R"(\d+\.\d+\.\d+)")));
    EXPECT_FALSE(osFullName().empty());
    int bits = osBits();
    EXPECT_TRUE(bits == 32 || bits == 64) << bits;
    // In a 32-bit process both widths are possible, so the value is then compared with itself and
    // passes.
    EXPECT_EQ(bits, sizeof(void*) == 8 ? 64 : bits) << "a 64-bit process runs on a 64-bit system";
}

}  // namespace
}  // namespace Launcher
