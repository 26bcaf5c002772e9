#pragma once
// The ".cache" side file of a conditional download: little-endian magic 0xCFDA (bytes DA CF),
// version 1, 4 reserved bytes, the server's modification time (signed 64-bit seconds) and
// the relative path it belongs to, NUL-terminated.
#include <cstdint>
#include <string>

namespace Launcher {

struct CacheHeader {
    static constexpr std::uint16_t kMagic = 0xCFDA;
    static constexpr std::uint16_t kVersion = 1;
    // Magic, version, reserved and time.
    static constexpr size_t kFixedSize = 16;
    // Shorter files read as if padded with zeros to this size.
    static constexpr size_t kPaddedSize = 24;
    // Longest ".cache" read: the fixed part and a generous relative path.
    static constexpr size_t kMaxFileBytes = kFixedSize + 64 * 1024;

    std::uint16_t magic = kMagic;
    std::uint16_t version = kVersion;
    std::uint32_t reserved = 0;
    std::int64_t lastModified = 0;
    std::string path;
};

// The header in `bytes`. A wrong magic or version gives all fields zero (path empty); empty
// bytes give a fresh header (magic and version set, the rest zero).
CacheHeader parseCacheHeader(const std::string& bytes);
// The fixed part with `header`'s fields, then the path and its NUL.
std::string serializeCacheHeader(const CacheHeader& header);

}  // namespace Launcher
