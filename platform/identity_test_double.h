#pragma once
// Test double of the registry and identity facilities: the registry's root folder and the
// volume serial can be redirected. Production code never calls these setters.
#include <cstdint>
#include <optional>
#include <string>

namespace platform::testing {

// The folder that holds the current user's registry tree; nullopt: the platform's own.
void setRegistryRoot(std::optional<std::wstring> folder);
// The serial systemVolumeSerial() reports; `unreadable` makes it report none.
void setVolumeSerial(std::optional<std::uint32_t> serial, bool unreadable = false);
void resetIdentityOverrides();

}  // namespace platform::testing

namespace platform::detail {

std::optional<std::wstring> registryRootOverride();
// Outer nullopt: no override; inner nullopt: unreadable.
std::optional<std::optional<std::uint32_t>> volumeSerialOverride();

}  // namespace platform::detail
