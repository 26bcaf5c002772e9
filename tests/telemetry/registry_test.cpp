#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/env.h"
#include "platform/registry.h"
#include "platform/seam/platform_seam.h"
#include "telemetry/reg_editor.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace Launcher {
namespace {

namespace fs = std::filesystem;
using platform::seam::Call;

class RegistryTest : public ::testing::Test {
protected:
    // The CRegEditor calls take no root folder, so the redirection has to be in place before the
    // first of them.
    void SetUp() override { testsupport::redirectRegistry(env, dir.path().wstring()); }
    void TearDown() override {
        // The seam's state belongs to no fixture object. A fault still armed here could hit the
        // registry calls of the next test.
        platform::seam::clearFaults();
        platform::seam::setVolumeSerial(std::nullopt);
        env.restore();
    }

    std::string stored(const std::string& key, const std::string& name) const {
        return testsupport::storedRegistryValue(dir.path(), key, name);
    }

    // The cast keeps 32 bits where long has 64, so a negative code prints as its bit pattern: 5
    // gives 0x5 and -1 gives 0xffffffff. The expected log lines are built with it, so it has to
    // match the format used in the log.
    static std::string hex(long code) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(code));
        return text;
    }

    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
};

TEST_F(RegistryTest, StringValuesKeepTheirExactBytesInOneFilePerValue) {
    const std::string marker = "Software\\Varnell\\CORVCOM\\CORVCOM";
    // The second case passes its length, 3, since the literal alone would end at the zero byte.
    // All cases go to the same name, and "x" follows a longer value, so a tail left from the
    // earlier write would show.
    struct Case {
        std::string bytes;
    } cases[] = {{"ok"}, {std::string("ok\0", 3)}, {"x"}, {std::string(4000, 'z')}};
    for (const Case& c : cases) {
        EXPECT_EQ(CRegEditor::writeString(marker, "new_installed", c.bytes), 0);
        // Looks at the stored bytes without readString, so a write error and a read error that
        // cancel each other out are still noticed.
        EXPECT_EQ(stored(marker, "new_installed"), c.bytes);
        EXPECT_EQ(CRegEditor::readString(marker, "new_installed"), c.bytes);
    }
#ifndef _WIN32  // the folder tree of the POSIX stand-in
    // Nothing but the value is left in the key's folder.
    size_t entries = 0;
    // Each entry with another name adds one, so a temporary file left by any of the four writes
    // makes the sum nonzero.
    for (const auto& e : fs::directory_iterator(dir.path() / "hkcu" / "Software" / "Varnell" /
                                                "CORVCOM" / "CORVCOM"))
        entries += e.path().filename() == "new_installed" ? 0 : 1;
    EXPECT_EQ(entries, 0u);
#endif
}

TEST_F(RegistryTest, MissingKeyAndMissingValueFailAtTheirOwnStep) {
    const std::string notFound = hex(platform::registryNotFoundCode());
    {
        testsupport::LogCapture log;
        EXPECT_EQ(CRegEditor::readString("Software\\Nobody", "ticket"), "");
        // Comparing the whole list also shows that nothing follows the failed open: the read ends
        // there and never gets to the query.
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{
                      "fail to call ::RegOpenKeyExA regKey : Software\\Nobody " + notFound});
    }
    // Writing another value creates the vendor key, so the next read gets past the open and fails
    // at the query instead.
    ASSERT_EQ(CRegEditor::writeString(kVendorRegistryKey, "other", "1"), 0);
    {
        testsupport::LogCapture log;
        EXPECT_EQ(CRegEditor::readString(kVendorRegistryKey, "ticket"), "");
        EXPECT_EQ(log.lines(), std::vector<std::string>{
                                   "fail to call ::RegQueryValueExA name : ticket " + notFound});
    }
    // A subkey of that name is not a value.
    ASSERT_EQ(CRegEditor::writeString("Software\\Varnell\\sub", "x", "1"), 0);
    EXPECT_EQ(CRegEditor::readString(kVendorRegistryKey, "sub"), "");
}

TEST_F(RegistryTest, EmptyAndOtherTypedValuesReadAsEmpty) {
    ASSERT_EQ(CRegEditor::writeString(kVendorRegistryKey, "empty", ""), 0);
    {
        // An empty value returns the same as a missing one. Only the log text shows that the zero
        // length was found.
        testsupport::LogCapture log;
        EXPECT_EQ(CRegEditor::readString(kVendorRegistryKey, "empty"), "");
        EXPECT_TRUE(log.contains("dwLen == 0"));
    }

    // writeString takes no type, so a value of another type is made through the platform layer, on
    // a handle this test has to close itself.
    platform::RegistryKey key = nullptr;
    ASSERT_FALSE(platform::createRegistryKey(L"Software\\Varnell", key).failed());
    constexpr unsigned long kDword = 4;
    EXPECT_FALSE(platform::writeRegistryValue(key, L"count", kDword, "\x01\0\0\0").failed());
    platform::RegistryValueInfo info;
    EXPECT_FALSE(platform::queryRegistryValue(key, L"count", info).failed());
    // Proves that the value and its type were stored. Without this check, the empty read that
    // follows could also mean that the value was lost.
    EXPECT_EQ(info.type, kDword);
    EXPECT_EQ(CRegEditor::readString(kVendorRegistryKey, "count"), "");
    // Written again as a string, it is one.
    EXPECT_FALSE(
        platform::writeRegistryValue(key, L"count", platform::kRegistryString, "7").failed());
    platform::closeRegistryKey(key);
    // The second write has to replace the type along with the data, or this read would still come
    // back empty.
    EXPECT_EQ(CRegEditor::readString(kVendorRegistryKey, "count"), "7");
}

TEST_F(RegistryTest, ValuesAboveTheCapAreRefused) {
    // One byte over the cap. The write succeeds because the cap applies to reading, where the
    // value is refused with the platform's more-data code.
    const std::string big(CRegEditor::kMaxValueBytes + 1, 'a');
    ASSERT_EQ(CRegEditor::writeString(kVendorRegistryKey, "big", big), 0);
    testsupport::LogCapture log;
    EXPECT_EQ(CRegEditor::readString(kVendorRegistryKey, "big"), "");
    EXPECT_TRUE(log.contains("fail to call ::RegQueryValueExA name : big " +
                             hex(platform::registryMoreDataCode())));
}

TEST_F(RegistryTest, NamesThatWouldLeaveTheTreeAreRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "the POSIX stand-in's folder tree: Windows registry names are no paths";
#endif
    // The bad part sits in the key in some cases and in the value name in others, with both kinds
    // of slash, so both arguments need checking.
    struct Case {
        std::string key, name;
    } cases[] = {
        {"Software\\..\\..\\escape", "v"}, {"Software\\Varnell", "../v"},
        {"Software\\Varnell", "a/b"},      {"Software\\Varnell", ".."},
        {"Software\\Varnell", ""},         {"Software/../../escape", "v"},
        {"Software\\.~types", "v"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(CRegEditor::writeString(c.key, c.name, "1"), 0) << c.key << " " << c.name;
        EXPECT_EQ(CRegEditor::readString(c.key, c.name), "") << c.key << " " << c.name;
    }
    // Below the hkcu folder, Software/../../escape resolves to a folder beside hkcu, which is the
    // first path checked. The second check covers one level higher.
    EXPECT_FALSE(fs::exists(dir.path() / "escape"));
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape"));
}

TEST_F(RegistryTest, FailuresOfEachCallAreLoggedWithTheirCode) {
    const std::string denied = hex(platform::accessDeniedCode());
    struct Case {
        Call call;
        bool write;
        std::string line;
    } cases[] = {
        {Call::openRegistryKey, false,
         "fail to call ::RegOpenKeyExA regKey : Software\\Varnell " + denied},
        {Call::queryRegistryValue, false, "fail to call ::RegQueryValueExA name : v " + denied},
        {Call::readRegistryValue, false, "fail to call ::RegQueryValueExA name : v " + denied},
        {Call::createRegistryKey, true,
         "fail to call ::RegCreateKeyExA regKey : Software\\Varnell " + denied},
        {Call::writeRegistryValue, true, "fail to call ::RegSetValueExA name : v " + denied},
    };
    // With the value in place, a failed read can only come from the injected fault, and the failed
    // writes have something they could damage.
    ASSERT_EQ(CRegEditor::writeString(kVendorRegistryKey, "v", "old"), 0);
    for (const Case& c : cases) {
        // Nothing clears the faults inside the loop, so each must be used up in its own round. The
        // read after the loop depends on that, as it opens, queries and reads again.
        platform::seam::injectFault({c.call, L"", 0, 1});
        // The query case and the read case expect the same line. A new capture in each round keeps
        // the second from passing on the line of the first.
        testsupport::LogCapture log;
        if (c.write) {
            EXPECT_EQ(CRegEditor::writeString(kVendorRegistryKey, "v", "new"),
                      platform::accessDeniedCode());
        } else {
            EXPECT_EQ(CRegEditor::readString(kVendorRegistryKey, "v"), "");
        }
        EXPECT_TRUE(log.contains(c.line)) << c.line;
    }
    // Failed writes left the old value whole.
    EXPECT_EQ(CRegEditor::readString(kVendorRegistryKey, "v"), "old");
}

TEST_F(RegistryTest, TheTreeLivesBelowTheConfigurationFolder) {
#ifdef _WIN32
    GTEST_SKIP() << "the POSIX stand-in's folder tree: Windows keeps the system's registry";
#endif
    env.set(L"XDG_CONFIG_HOME", (dir.path() / "config").wstring());
    long written = CRegEditor::writeString(kVendorRegistryKey, "probe", "1");
    // The fixture's own redirection uses the same env object, so the file is then read by its full
    // path and not through CRegEditor.
    env.restore();
    EXPECT_EQ(written, 0);
    EXPECT_EQ(
        testsupport::readFile(dir.path() / "config" / "hkcu" / "Software" / "Varnell" / "probe"),
        "1");
}

}  // namespace
}  // namespace Launcher
