/*
 * Converts between the bytes of a side file and a CacheHeader. Numbers are assembled and split
 * byte by byte, so the result does not depend on the byte order of the machine. Parsing reports no
 * error: callers recognise a refused file by its zero magic.
 */
#include "net/cache_header.h"

namespace Launcher {

namespace {
std::uint64_t readLittleEndian(const std::string& bytes, size_t at, size_t width) {
    std::uint64_t value = 0;
    // Going through unsigned char prevents sign extension: the bytes DA CF give 0xDA | 0xCF << 8 =
    // 0xCFDA.
    for (size_t i = 0; i < width; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

void appendLittleEndian(std::string& out, std::uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
}  // namespace

CacheHeader parseCacheHeader(const std::string& bytes) {
    CacheHeader header;
    if (bytes.empty())
        return header;
    std::string padded = bytes;
    // The padding keeps the fixed reads below within bounds for short input.
    if (padded.size() < CacheHeader::kPaddedSize)
        padded.resize(CacheHeader::kPaddedSize, '\0');
    header.magic = static_cast<std::uint16_t>(readLittleEndian(padded, 0, 2));
    header.version = static_cast<std::uint16_t>(readLittleEndian(padded, 2, 2));
    // The zeros are spelled out because a default CacheHeader carries the valid magic and version.
    if (header.magic != CacheHeader::kMagic || header.version != CacheHeader::kVersion)
        return CacheHeader{0, 0, 0, 0, std::string()};
    header.reserved = static_cast<std::uint32_t>(readLittleEndian(padded, 4, 4));
    header.lastModified = static_cast<std::int64_t>(readLittleEndian(padded, 8, 8));
    // The search starts behind the fixed part, whose numbers may contain zero bytes. Without a NUL
    // the path runs to the end.
    size_t end = padded.find('\0', CacheHeader::kFixedSize);
    header.path =
        padded.substr(CacheHeader::kFixedSize,
                      end == std::string::npos ? std::string::npos : end - CacheHeader::kFixedSize);
    return header;
}

std::string serializeCacheHeader(const CacheHeader& header) {
    std::string out;
    out.reserve(CacheHeader::kFixedSize + header.path.size() + 1);
    appendLittleEndian(out, header.magic, 2);
    appendLittleEndian(out, header.version, 2);
    appendLittleEndian(out, header.reserved, 4);
    appendLittleEndian(out, static_cast<std::uint64_t>(header.lastModified), 8);
    out += header.path;
    out.push_back('\0');
    return out;
}

}  // namespace Launcher
