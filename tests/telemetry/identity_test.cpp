#include "telemetry/identity.h"
#include "events/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "core/base64.h"
#include "events/event.h"
#include "platform/child_process.h"
#include "platform/env.h"
#include "platform/identity.h"
#include "platform/seam/platform_seam.h"
#include "platform/system.h"
#include "telemetry/identity_crypto.h"
#include "telemetry/log_reporter.h"
#include "telemetry/reg_editor.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace Launcher {
namespace {

namespace fs = std::filesystem;
using platform::seam::Call;

// Version 4 in lower case: the third group starts with 4, and the fourth with 8, 9, a or b, the
// variant bits 10.
const std::regex kUuidForm("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
const std::regex kBase64Form("[A-Za-z0-9+/]*={0,2}");

std::string fromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string keyBytes(const IdentityKey& key) {
    return std::string(reinterpret_cast<const char*>(key.data()), key.size());
}

TEST(VolumeSerialText, UpperAndLowerHalvesInHexWithoutLeadingZeros) {
    struct Case {
        std::optional<std::uint32_t> serial;
        const char* text;
    } cases[] = {
        {0x0000ABCDu, "0-ABCD"},
        {0xFFFFFFFFu, "FFFF-FFFF"},
        {0x12340000u, "1234-0"},
        {0x000A000Bu, "A-B"},
        {0u, "0-0"},
        {std::nullopt, ""},
    };
    // 0x000A000B splits into 0x000A and 0x000B and reads "A-B"; an unreadable serial gives an
    // empty text, not "0-0".
    for (const Case& c : cases)
        EXPECT_EQ(formatVolumeSerial(c.serial), c.text);
}

TEST(IdentityKey, NibblesOfEveryCharacterJoinedByOr) {
    struct Case {
        const char* text;
        std::string bytes;  // the leading bytes; the rest is zero
    } cases[] = {
        {"", ""},
        {"0123456789abcdef", fromHex("0123456789abcdef")},
        {"ABCDEF", fromHex("abcdef")},
        {"ABC", fromHex("abc0")},  // an unpaired last character is the high nibble
        // 'z' is 0x7A: 0x7A - 0x57 = 0x23; (0x23 << 4) & 0xFF = 0x30; 0x30 | 0x23 = 0x33,
        // where addition would give 0x53.
        {"zz", fromHex("33")},
        // '-' is 0x2D: 0x2D - 0x30 wraps to 0xFD; 0x10 | 0xFD = 0xFD (addition: 0x0D).
        {"1-", fromHex("fd")},
        // 'V' 0x56 - 0x37 = 0x1F, 'x' 0x78 - 0x57 = 0x21: 0xF0 | 0x21 = 0xF1.
        {"Vx", fromHex("f1")},
        {"Vx7Qp0-ABCD", fromHex("f17a90dabcd0")},
    };
    // The last row mixes the cases: Vx gives F1, 7Q gives 70 | 1A = 7A, p0 gives 90 once 0x190 is
    // cut to a byte, "-A" gives D0 | 0A = DA, BC stays BC and the lone D becomes D0.
    for (const Case& c : cases) {
        std::string expected = c.bytes + std::string(16 - c.bytes.size(), '\0');
        EXPECT_EQ(keyBytes(identityKeyFrom(c.text)), expected) << c.text;
    }
    // Sixteen bytes at most.
    EXPECT_EQ(keyBytes(identityKeyFrom(std::string(40, 'f'))), std::string(16, '\xff'));
}

TEST(IdentityCrypto, AesCbcMatchesTheStandardVectorAndRefusesBadInput) {
    const std::string key = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const std::string iv = fromHex("000102030405060708090a0b0c0d0e0f");
    const std::string plain = fromHex("6bc1bee22e409f96e93d7e117393172a");
    std::string cipher;
    ASSERT_TRUE(aesCbcEncrypt(key, iv, plain, cipher));
    ASSERT_EQ(cipher.size(), 32u) << "one block of padding after a full block";
    // The first block alone is compared, because the second encrypts nothing but padding.
    EXPECT_EQ(cipher.substr(0, 16), fromHex("7649abac8119b246cee98e9b12e9197d"));
    std::string back;
    ASSERT_TRUE(aesCbcDecrypt(key, iv, cipher, back));
    EXPECT_EQ(back, plain);

    // A refused call must not leave earlier bytes in its output: the text set here has to be gone
    // after the refusals.
    std::string out = "stale";
    EXPECT_FALSE(aesCbcEncrypt(key.substr(0, 15), iv, plain, out)) << "no AES variant";
    EXPECT_FALSE(aesCbcEncrypt(key, iv.substr(0, 8), plain, out));
    EXPECT_FALSE(aesCbcDecrypt(key, iv, cipher.substr(0, 20), out)) << "not whole blocks";
    std::string other = key;
    // A single changed key bit scrambles the last block, so its padding no longer reads as valid.
    other[0] ^= 1;
    EXPECT_FALSE(aesCbcDecrypt(other, iv, cipher, out)) << "padding under another key";
    EXPECT_TRUE(out.empty());
    // The 24- and 32-byte keys pick the wider variants.
    EXPECT_TRUE(aesCbcEncrypt(std::string(24, 'k'), iv, plain, out));
    EXPECT_TRUE(aesCbcEncrypt(std::string(32, 'k'), iv, plain, out));
}

// Every test gets its own registry and a known volume serial.
class IdentityTest : public ::testing::Test {
protected:
    // The queue belongs to the process, so events left by an earlier test are dropped before this
    // one counts its own.
    void SetUp() override {
        testsupport::redirectRegistry(env, dir.path().wstring());
        EventQueue::instance().takeQueued();
    }
    void TearDown() override {
        // Faults and the serial are process-wide too and would reach the next test; a plain
        // std::nullopt goes back to the real volume.
        platform::seam::clearFaults();
        platform::seam::setVolumeSerial(std::nullopt);
        env.restore();
        EventQueue::instance().takeQueued();
    }

    std::string ticket() const {
        return testsupport::storedRegistryValue(dir.path(), kVendorRegistryKey, "ticket");
    }
    void setTicket(const std::string& text) {
        ASSERT_EQ(CRegEditor::writeString(kVendorRegistryKey, "ticket", text), 0);
    }
    // Reading drains the queue: a second call lists just the events queued since.
    static std::vector<std::string> queuedNames() {
        std::vector<std::string> names;
        for (const std::string& text : EventQueue::instance().takeQueued()) {
            rapidjson::Document doc;
            doc.Parse(text.c_str());
            names.emplace_back(doc["LogName"].GetString());
        }
        return names;
    }

    // Declared before env, so the variables are restored before the folder is removed.
    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
    // The two texts share Vx7Qp, and the keys part at the third byte: pA gives 90 | 0A = 9A, p1
    // gives 90 | 01 = 91.
    const IdentityKey key = identityKeyFrom("Vx7QpABCD-1234");
    const IdentityKey otherKey = identityKeyFrom("Vx7Qp1-2345");
};

TEST_F(IdentityTest, FirstRunStoresA64CharacterTicketThatReadsBack) {
    std::string uuid;
    {
        // The capture covers the first call alone, where the key does not exist yet and the open
        // fails with 2, file not found.
        testsupport::LogCapture log;
        uuid = obtainMachineUuid(key);
        EXPECT_TRUE(log.contains("fail to call ::RegOpenKeyExA regKey : Software\\Varnell 0x2"));
        EXPECT_TRUE(log.contains("ERROR_SUCCESS != regeditor.OpenKey(root, path)"));
    }
    EXPECT_TRUE(std::regex_match(uuid, kUuidForm)) << uuid;
    const std::string stored = ticket();
    // The UUID's 36 characters pad to 48 bytes, three AES blocks, and Base64 makes 48 / 3 * 4 = 64
    // characters of them.
    EXPECT_EQ(stored.size(), 64u);
    EXPECT_TRUE(std::regex_match(stored, kBase64Form)) << stored;
    EXPECT_EQ(obtainMachineUuid(key), uuid);
    std::string read;
    EXPECT_TRUE(readStoredUuid(key, read));
    EXPECT_EQ(read, uuid);
    EXPECT_EQ(ticket(), stored) << "a good record is not rewritten";
    EXPECT_TRUE(queuedNames().empty());
}

TEST_F(IdentityTest, MissingValueInAnExistingKeyIsLoggedAndReplaced) {
    // Another value creates the key, so opening it succeeds and the query for "ticket" is the step
    // that fails.
    ASSERT_EQ(CRegEditor::writeString(kVendorRegistryKey, "other", "x"), 0);
    testsupport::LogCapture log;
    EXPECT_FALSE(obtainMachineUuid(key).empty());
    EXPECT_TRUE(log.contains("fail to call ::RegQueryValueExA name : ticket 0x2"));
    EXPECT_TRUE(log.contains("ERROR_SUCCESS != regeditor.GetValue(name, value)"));
}

TEST_F(IdentityTest, RecordsThatDoNotReadAsAUuidAreReplaced) {
    struct Case {
        const char* what;
        std::string plaintext;  // encrypted with `encryptWith`; empty: `raw` is stored
        bool otherKey;
        std::string raw;
    } cases[] = {
        {"another volume's key", "1b4e28ba-2fa1-11d2-883f-0016d3cca427", true, ""},
        {"the nil identifier", "00000000-0000-0000-0000-000000000000", false, ""},
        {"not Base64", "", false, "@@@@not*base64@@"},
        {"Base64 but not a whole block", "", false, "QUJDRA=="},
        {"too short to decode", "", false, "QUJ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows with a plaintext go through real encryption; the others put their text in the
        // registry as it stands.
        if (c.raw.empty())
            ASSERT_TRUE(storeUuid(c.otherKey ? otherKey : key, c.plaintext));
        else
            setTicket(c.raw);
        const std::string before = ticket();
        std::string out;
        EXPECT_FALSE(readStoredUuid(key, out));
        std::string uuid = obtainMachineUuid(key);
        EXPECT_TRUE(std::regex_match(uuid, kUuidForm)) << uuid;
        EXPECT_NE(uuid, c.plaintext);
        EXPECT_NE(ticket(), before);
        EXPECT_TRUE(readStoredUuid(key, out));
        EXPECT_EQ(out, uuid);
        EXPECT_TRUE(queuedNames().empty()) << "no event";
    }
}

TEST_F(IdentityTest, APlaintextNotStartingWithALetterOrDigitGivesOneInvalidUuidEvent) {
    ASSERT_TRUE(storeUuid(key, "{1b4e28ba-2fa1-11d2-883f-0016d3cca427}"));
    // A far-off flush time serves as a marker: an event that asked to be sent at once would move
    // it.
    EventQueue::instance().setNextFlush(4000000000);
    // Kept because obtainMachineUuid() replaces the record, while the event must carry the old
    // one.
    const std::string stored = ticket();
    const std::string uuid = obtainMachineUuid(key);
    EXPECT_TRUE(std::regex_match(uuid, kUuidForm)) << uuid;

    auto texts = EventQueue::instance().takeQueued();
    ASSERT_EQ(texts.size(), 1u);
    rapidjson::Document doc;
    doc.Parse(texts[0].c_str());
    EXPECT_STREQ(doc["LogClass"].GetString(), "error");
    EXPECT_STREQ(doc["LogName"].GetString(), "InvalidUUID");
    EXPECT_EQ(doc["~"]["s@base64"].GetString(), stored);
    EXPECT_STREQ(doc["~"]["s@UUID"].GetString(), "{1b4e28ba-2fa1-11d2-883f-0016d3cca427}");
    EXPECT_EQ(EventQueue::instance().nextFlush(), 4000000000) << "not sent at once";
}

TEST_F(IdentityTest, ARecordWhoseLengthIsNoMultipleOfFourIsShortenedFirst) {
    ASSERT_TRUE(storeUuid(key, "1b4e28ba-2fa1-11d2-883f-0016d3cca427"));
    const std::string good = ticket();
    // The lengths are 65, 66 and 67; cut down to a multiple of four, each is the good 64
    // characters again.
    for (const char* tail : {"A", "AB", "ABC"}) {
        setTicket(good + tail);
        std::string out;
        EXPECT_TRUE(readStoredUuid(key, out)) << tail;
        EXPECT_EQ(out, "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    }
}

TEST_F(IdentityTest, AnyOtherDecryptedTextIsAcceptedAsTheUuid) {
    // The decrypted text is not matched against the UUID form: "x" starts with a letter and is not
    // the nil identifier, which is enough.
    ASSERT_TRUE(storeUuid(key, "x"));
    std::string out;
    EXPECT_TRUE(readStoredUuid(key, out));
    EXPECT_EQ(out, "x");
}

TEST_F(IdentityTest, GuidOrRegistryFailuresLeaveTheUuidEmpty) {
    {
        // The fault is used up by one call; the later calls here could not succeed otherwise.
        platform::seam::injectFault({Call::createGuid, L"", 0, 1});
        testsupport::LogCapture log;
        EXPECT_EQ(obtainMachineUuid(key), "");
        EXPECT_TRUE(log.contains("uuid.empty()"));
    }
    {
        // The GUID is made this time but cannot be stored, and the result is empty rather than a
        // UUID the next run would not find.
        platform::seam::injectFault({Call::writeRegistryValue, L"ticket", 0, 1});
        testsupport::LogCapture log;
        EXPECT_EQ(obtainMachineUuid(key), "");
        EXPECT_TRUE(log.contains("fail to CRegEditor::RegKeyWrite"));
    }
    // Nothing was kept: the next attempt stores a new one.
    EXPECT_FALSE(obtainMachineUuid(key).empty());
    platform::seam::injectFault({Call::createGuid, L"", 0, 1});
    EXPECT_EQ(newPuid(), "");
}

// Launchers that start together on a new installation: creating the identity is one
// exclusive step, so each one that loses the race takes the identity the first one stored.
// Threads stand in for the processes (the lock file conflicts between any two opens of it).
TEST_F(IdentityTest, LaunchersCreatingTheIdentityAtOnceAllTakeTheOneStored) {
    constexpr int kRacers = 8;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        testsupport::TempDir registry;
        testsupport::redirectRegistry(env, registry.path().wstring());
        std::vector<std::string> got(kRacers);
        std::atomic<int> ready{0};
        std::vector<std::thread> racers;
        for (int i = 0; i < kRacers; ++i) {
            racers.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < kRacers)
                    std::this_thread::yield();
                got[i] = obtainMachineUuid(key, (dir.path() / "temporaries").wstring());
            });
        }
        for (std::thread& t : racers)
            t.join();
        std::string stored;
        ASSERT_TRUE(readStoredUuid(key, stored));
        for (const std::string& uuid : got)
            EXPECT_EQ(uuid, stored);
    }
    EXPECT_TRUE(fs::exists(dir.path() / "temporaries" / "identity.lock"));
}

TEST_F(IdentityTest, PuidIs24Base64CharactersOf16FreshBytes) {
    const std::string a = newPuid(), b = newPuid();
    // 16 bytes are five groups of three and one byte over: 5 * 4 + 4 = 24 characters, the last two
    // of them "=".
    EXPECT_EQ(a.size(), 24u);
    EXPECT_TRUE(std::regex_match(a, kBase64Form)) << a;
    EXPECT_EQ(base64Decode(a).size(), 16u);
    EXPECT_NE(a, b);
}

TEST_F(IdentityTest, GuidsAreVersion4InLowerCaseText) {
    platform::Guid g{};
    ASSERT_FALSE(platform::createGuid(g).failed());
    EXPECT_TRUE(std::regex_match(platform::guidText(g), kUuidForm)) << platform::guidText(g);
    // Fixed bytes show the order of the text; they do not form a version 4 value, so kUuidForm is
    // not applied.
    platform::Guid fixed{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                         0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
#ifdef _WIN32
    // The system's text of the GUID structure: its first three fields are little-endian.
    EXPECT_EQ(platform::guidText(fixed), "33221100-5544-7766-8899-aabbccddeeff");
#else
    EXPECT_EQ(platform::guidText(fixed), "00112233-4455-6677-8899-aabbccddeeff");
#endif
}

TEST_F(IdentityTest, VolumeSerialIsRedirectableAndMayBeUnreadable) {
    platform::seam::setVolumeSerial(0xABCDu);
    EXPECT_EQ(formatVolumeSerial(platform::systemVolumeSerial()), "0-ABCD");
    // The second argument makes the serial unreadable; std::nullopt without it removes the
    // override, so the fault after it hits the real lookup.
    platform::seam::setVolumeSerial(std::nullopt, true);
    EXPECT_EQ(platform::systemVolumeSerial(), std::nullopt);
    platform::seam::setVolumeSerial(std::nullopt);
    platform::seam::injectFault({Call::volumeSerial, L"", 0, 1});
    EXPECT_EQ(platform::systemVolumeSerial(), std::nullopt);
    // The real volume gives the same serial every time.
    EXPECT_EQ(platform::systemVolumeSerial(), platform::systemVolumeSerial());
}

// Run as a separate process by the test below: loads the identity and writes it to the file
// named by LAUNCHER_TEST_IDENTITY_OUT.
TEST(IdentityChild, DISABLED_WritesItsIdentity) {
    // No fixture is used here: the registry and the output file come from the parent's
    // environment. DISABLED_ keeps the test out of ordinary runs.
    auto out = platform::getEnv("LAUNCHER_TEST_IDENTITY_OUT");
    ASSERT_TRUE(out.has_value());
    loadIdentity();
    std::ofstream(*out) << identity().uuid << "\n" << identity().puid << "\n";
}

TEST(IdentityProcesses, TwoRunsShareTheUuidAndNotThePuid) {
    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
    testsupport::redirectRegistry(env, (dir.path() / "config").wstring());
    const std::wstring outFile = dir.file("identity.txt");
    // Set before the children start, so that they inherit it together with the redirected
    // registry.
    env.set(L"LAUNCHER_TEST_IDENTITY_OUT", outFile);

    auto run = [&] {
        std::error_code ec;
        // Without this a child that wrote nothing would leave the first run's lines to be read as
        // its own.
        fs::remove(outFile, ec);
        platform::ChildProcess child;
        // Both arguments are needed: the filter picks the test, but a DISABLED_ test runs only
        // with the first flag.
        EXPECT_TRUE(child.start(platform::modulePath(),
                                {L"--gtest_also_run_disabled_tests",
                                 L"--gtest_filter=IdentityChild.DISABLED_WritesItsIdentity"},
                                {}));
        EXPECT_EQ(child.wait(), 0);
        std::ifstream in{fs::path(outFile)};
        std::string uuid, puid;
        std::getline(in, uuid);
        std::getline(in, puid);
        return std::make_pair(uuid, puid);
    };
    auto first = run();
    const std::string stored =
        testsupport::storedRegistryValue(dir.path() / "config", kVendorRegistryKey, "ticket");
    auto second = run();

    env.restore();

    EXPECT_TRUE(std::regex_match(first.first, kUuidForm)) << first.first;
    EXPECT_EQ(stored.size(), 64u);
    EXPECT_EQ(second.first, first.first);
    EXPECT_EQ(first.second.size(), 24u);
    EXPECT_EQ(second.second.size(), 24u);
    EXPECT_NE(second.second, first.second);
}

TEST_F(IdentityTest, LoadIdentityInstallsBothCommonFields) {
    loadIdentity();
    const Identity& id = identity();
    EXPECT_EQ(id.puid.size(), 24u);
    EXPECT_TRUE(std::regex_match(id.uuid, kUuidForm)) << id.uuid;
    EXPECT_EQ(machineUuid(), id.uuid) << "cached";
    EXPECT_EQ(std::string(volumeSerialText()), formatVolumeSerial(platform::systemVolumeSerial()));

    Event event("track", "probe");
    enQueue(event);
    // SetUp emptied the queue and a valid identity queues nothing, so the probe is the single
    // event.
    auto texts = EventQueue::instance().takeQueued();
    ASSERT_EQ(texts.size(), 1u);
    rapidjson::Document doc;
    doc.Parse(texts[0].c_str());
    EXPECT_EQ(doc["$PUID"].GetString(), id.puid);
    EXPECT_EQ(doc["$UUID"].GetString(), id.uuid);
}

}  // namespace
}  // namespace Launcher
