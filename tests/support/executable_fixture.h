#pragma once
// Executable header fixtures for the architecture checks.
#include <cstdint>
#include <string>

namespace testsupport {

// A DOS stub pointing at a PE header at 0x80 with the given machine and optional-header magic.
inline std::string peFile(std::uint16_t machine, std::uint16_t magic) {
    std::string bytes(0x200, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = static_cast<char>(0x80);
    bytes.replace(0x80, 4, std::string("PE\0\0", 4));
    bytes[0x84] = static_cast<char>(machine & 0xFF);
    bytes[0x85] = static_cast<char>(machine >> 8);
    bytes[0x98] = static_cast<char>(magic & 0xFF);
    bytes[0x99] = static_cast<char>(magic >> 8);
    return bytes;
}

}  // namespace testsupport
