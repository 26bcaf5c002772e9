#pragma once
// Machine facts behind the telemetry identity: fresh GUIDs and the system volume's serial.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/error.h"

namespace platform {

// 16 bytes as they lie in memory.
using Guid = std::array<std::uint8_t, 16>;

// A new random (version 4) GUID. Fails only when the system has no randomness to give.
SysError createGuid(Guid& out);
// The canonical text form: 36 characters, lower-case hexadecimal in groups 8-4-4-4-12.
std::string guidText(const Guid& guid);

// A stable 32-bit serial of the volume that holds the system; nullopt when none can be read.
std::optional<std::uint32_t> systemVolumeSerial();

}  // namespace platform
