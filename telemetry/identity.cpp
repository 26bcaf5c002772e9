#include "telemetry/identity.h"

#include <cstdio>
#include <mutex>

#include "apply/file_ops.h"
#include "config/storage_layout.h"
#include "core/base64.h"
#include "core/log.h"
#include "core/strings.h"
#include "events/event.h"
#include "platform/identity.h"
#include "platform/lock.h"
#include "platform/system.h"
#include "telemetry/identity_crypto.h"
#include "telemetry/identity_settings.h"
#include "telemetry/reg_editor.h"
#include "util/owner.h"

namespace Launcher {
namespace {

constexpr char kTicketValue[] = "ticket";

// Both sizes count the terminating null: 5 characters + 1, and 32 hex digits + 1 for 16 bytes.
static_assert(sizeof kIdentityKeyPrefix == 6, "the key prefix has 5 characters");
static_assert(sizeof kIdentityIvHex == 33, "the vector has 16 bytes");

// Expects a hexadecimal digit: any other character falls into the last branch unchecked.
constexpr unsigned char hexValue(char c) {
    return static_cast<unsigned char>(c >= '0' && c <= '9'   ? c - '0'
                                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                             : c - 'A' + 10);
}

constexpr std::array<char, 16> ivFromHex() {
    std::array<char, 16> iv{};
    for (size_t i = 0; i < iv.size(); ++i)
        iv[i] = static_cast<char>(hexValue(kIdentityIvHex[2 * i]) << 4 |
                                  hexValue(kIdentityIvHex[2 * i + 1]));
    return iv;
}

constexpr std::array<char, 16> kIdentityIv = ivFromHex();

std::string_view ivView() {
    return std::string_view(kIdentityIv.data(), kIdentityIv.size());
}

std::string_view keyView(const IdentityKey& key) {
    return std::string_view(reinterpret_cast<const char*>(key.data()), key.size());
}

// The nibble value in 8-bit arithmetic, for any character.
unsigned char nibble(unsigned char c) {
    // Bits 0x40 and 0x20 tell the ranges apart: 'a' (0x61) gives 10, 'A' (0x41) gives 10, '7'
    // gives 7. The '-' of the serial (0x2D) wraps to 0xFD. Stored tickets depend on these exact
    // results.
    if ((c & 0x40) && (c & 0x20))
        return static_cast<unsigned char>(c - 0x57);
    if (c & 0x40)
        return static_cast<unsigned char>(c - 0x37);
    return static_cast<unsigned char>(c - 0x30);
}

bool isAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isNilForm(const std::string& text) {
    return text.find_first_not_of("0-") == std::string::npos;
}

constexpr wchar_t kIdentityLockName[] = L"identity.lock";
constexpr unsigned kIdentityLockPollMs = 20;

// Held while the identity is created. Without a file, or when the lock cannot be had at all
// or in time, the creation goes on without it (logged).
class CreationLock : public _Util::_TSmartPtrEX<platform::NamedLockObject> {
public:
    explicit CreationLock(const std::wstring& folder)
        : _TSmartPtrEX(nullptr, &platform::releaseNamedLock) {
        if (folder.empty())
            return;
        createDirectories(folder.c_str());
        const std::wstring path = withTrailingSeparator(folder) + kIdentityLockName;
        const std::uint64_t start = platform::tickCountMs();
        for (;;) {
            platform::NamedLock lock = nullptr;
            platform::SysError err;
            const platform::LockResult r = platform::acquireInstallationLock(path, lock, &err);
            if (r == platform::LockResult::acquired) {
                reset(lock);
                return;
            }
            if (r == platform::LockResult::failed) {
                logMessage("fail to lock the identity %s : %s", toUtf8(path).c_str(),
                           err.text.c_str());
                return;
            }
            if (platform::tickCountMs() - start > kIdentityLockWaitMs) {
                logMessage("the identity stays locked : %s", toUtf8(path).c_str());
                return;
            }
            platform::sleepMs(kIdentityLockPollMs);
        }
    }
};

}  // namespace

Identity& identity() {
    static Identity id;
    return id;
}

void loadIdentity() {
    Identity& id = identity();
    // Only empty values are filled, so a repeated call keeps the identity and retries what failed.
    if (id.puid.empty())
        id.puid = newPuid();
    setCommonField("$PUID", id.puid);
    if (id.uuid.empty())
        id.uuid = machineUuid();
    setCommonField("$UUID", id.uuid);
}

std::string newPuid() {
    platform::Guid guid;
    if (platform::createGuid(guid).failed())
        return std::string();
    return base64Encode(std::string_view(reinterpret_cast<const char*>(guid.data()), guid.size()));
}

std::string machineUuid() {
    static std::mutex mutex;
    static std::string cached;
    std::lock_guard lock(mutex);
    if (cached.empty())
        cached = obtainMachineUuid(identityKey(), identityLockFolder());
    return cached;
}

std::wstring identityLockFolder() {
    return appDataSub(kLauncherTempFolder);
}

std::string obtainMachineUuid(const IdentityKey& key, const std::wstring& lockFolder) {
    std::string uuid;
    const std::string seen = readTicket();
    if (readStoredUuid(key, uuid))
        return uuid;
    CreationLock creation(lockFolder);
    // A launcher that started at the same moment may have won the race meanwhile, whether
    // this one found the lock held or took it just after the other let go: a record that
    // changed since is read again (an unchanged one was judged already).
    if (readTicket() != seen && readStoredUuid(key, uuid))
        return uuid;
    platform::Guid guid;
    if (!platform::createGuid(guid).failed())
        uuid = platform::guidText(guid);
    if (uuid.empty()) {
        logMessage("uuid.empty()");
        return std::string();
    }
    if (!storeUuid(key, uuid)) {
        logMessage("fail to CRegEditor::RegKeyWrite");
        return std::string();
    }
    return uuid;
}

bool readStoredUuid(std::string& out) {
    return readStoredUuid(identityKey(), out);
}

bool readStoredUuid(const IdentityKey& key, std::string& out) {
    const std::string text = readTicket();
    if (text.empty())
        return false;
    std::string_view whole(text);
    // Drops an incomplete last group of four: 66 characters are cut to 64, which is the length of
    // a 36-character UUID's 48 cipher bytes.
    std::string cipher = base64Decode(whole.substr(0, whole.size() - whole.size() % 4));
    if (cipher.empty())
        return false;
    std::string plain;
    if (!aesCbcDecrypt(keyView(key), ivView(), cipher, plain)) {
        // Only this failure clears the output; the other false returns leave it as the caller
        // passed it.
        out.clear();
        return false;
    }
    if (plain.empty())
        return false;
    // A wrong key can still produce valid padding by chance, so the first character is tested too.
    // The event carries both the ticket and the decrypted text.
    if (!isAsciiAlnum(static_cast<unsigned char>(plain[0]))) {
        Event event("error", "InvalidUUID");
        event.setString("base64", text).setString("UUID", plain);
        enQueue(event);
        return false;
    }
    if (isNilForm(plain))
        return false;
    out = plain;
    return true;
}

bool storeUuid(const std::string& uuid) {
    return storeUuid(identityKey(), uuid);
}

bool storeUuid(const IdentityKey& key, const std::string& uuid) {
    std::string cipher;
    if (!aesCbcEncrypt(keyView(key), ivView(), uuid, cipher) || cipher.empty())
        return false;
    std::string text = base64Encode(cipher);
    if (text.empty())
        return false;
    return CRegEditor::writeString(kVendorRegistryKey, kTicketValue, text) == 0;
}

std::string readTicket() {
    CRegEditor reg;
    if (reg.openKey(kVendorRegistryKey) != 0) {
        logMessage("ERROR_SUCCESS != regeditor.OpenKey(root, path)");
        return std::string();
    }
    std::string value;
    if (!reg.getValue(kTicketValue, value)) {
        logMessage("ERROR_SUCCESS != regeditor.GetValue(name, value)");
        return std::string();
    }
    return value;
}

std::string formatVolumeSerial(std::optional<std::uint32_t> serial) {
    if (!serial)
        return std::string();
    char text[16];
    // No zero padding: 0x00120034 gives "12-34". The text feeds the key, so another format would
    // make existing tickets undecryptable.
    std::snprintf(text, sizeof text, "%X-%X", static_cast<unsigned>(*serial >> 16),
                  static_cast<unsigned>(*serial & 0xFFFF));
    return text;
}

const char* volumeSerialText() {
    // The static string keeps the returned pointer valid. A failed read is kept as "" as well, and
    // the key then rests on the prefix alone.
    static const std::string text = formatVolumeSerial(platform::systemVolumeSerial());
    return text.c_str();
}

IdentityKey identityKeyFrom(std::string_view keyText) {
    IdentityKey key{};
    size_t produced = 0;
    // "ABC" gives 0xAB, 0xC0: an odd last character fills the high half only. Characters after the
    // 32nd are ignored.
    for (size_t i = 0; i < keyText.size() && produced < key.size(); i += 2) {
        auto high = static_cast<unsigned char>(nibble(static_cast<unsigned char>(keyText[i])) << 4);
        unsigned char low = 0;
        if (i + 1 < keyText.size())
            low = nibble(static_cast<unsigned char>(keyText[i + 1]));
        key[produced++] = static_cast<unsigned char>(high | low);
    }
    return key;
}

const IdentityKey& identityKey() {
    static const IdentityKey key =
        identityKeyFrom(std::string(kIdentityKeyPrefix) + volumeSerialText());
    return key;
}

}  // namespace Launcher
