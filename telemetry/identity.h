#pragma once
// The machine identity: the persistent UUID, kept encrypted in the user's registry, and the
// per-run PUID. Loaded once during start, before other threads exist.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Launcher {

struct Identity {
    // 36-character GUID text; empty when it could not be obtained.
    std::string uuid;
    // 24 Base64 characters of 16 random bytes; empty when they could not be obtained.
    std::string puid;
};

// The process-wide identity.
Identity& identity();
// Fills the identity and installs "$PUID" and "$UUID" as common fields (also when empty).
void loadIdentity();

// Base64 of a fresh GUID's 16 bytes; "" when no GUID could be created.
std::string newPuid();
// The stored UUID, or a new one that was stored; cached once obtained. "" when creating or
// storing failed (a later call tries again).
std::string machineUuid();
// The UUID of the "ticket" record, judged as a UUID; false for a missing, unreadable or
// invalid record.
bool readStoredUuid(std::string& out);
// Encrypts `uuid` and writes it as the "ticket" record; true when the write succeeded.
bool storeUuid(const std::string& uuid);

// The system volume's serial as "%X-%X" of its upper and lower 16 bits ("0-ABCD"); "" when
// it cannot be read. Computed once.
const char* volumeSerialText();

using IdentityKey = std::array<unsigned char, 16>;
// The key derived from the build's key prefix and volumeSerialText(). Computed once.
const IdentityKey& identityKey();

// The uncached pieces behind the functions above.
std::string formatVolumeSerial(std::optional<std::uint32_t> serial);
// Two characters per byte by their hexadecimal nibble value (applied unchanged to characters
// that are not hexadecimal digits), joined by OR; zero bytes fill the key to 16.
IdentityKey identityKeyFrom(std::string_view keyText);
bool readStoredUuid(const IdentityKey& key, std::string& out);
bool storeUuid(const IdentityKey& key, const std::string& uuid);
// Reads the stored UUID or creates and stores a new one; "" on failure. With `lockFolder`,
// the creation is one exclusive step among the processes that pass the same folder (its lock
// file "identity.lock"): a process that finds the lock held waits for it (up to
// kIdentityLockWaitMs) and reads again, so that it takes the identity the first one wrote.
std::string obtainMachineUuid(const IdentityKey& key, const std::wstring& lockFolder = {});
inline constexpr unsigned kIdentityLockWaitMs = 5000;
// Where the lock of the user's identity lives: the user's folder of launcher temporaries.
std::wstring identityLockFolder();
// The "ticket" record's text as stored; "" when it cannot be read.
std::string readTicket();

}  // namespace Launcher
