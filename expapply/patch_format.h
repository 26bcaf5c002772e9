#pragma once
// The directory-patch file format (FORMAT.md beside this file): layout constants and the
// encoding of the header and the entry table. Shared by the library, the builder and tests.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace expapply {

inline constexpr char kMagic[8] = {'X', 'D', 'P', 'A', 'T', 'C', 'H', '1'};
inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr std::size_t kHeaderSize = 64;
inline constexpr std::size_t kHashSize = 32;  // SHA-256
// Caps on what a patch file may declare.
inline constexpr std::uint32_t kMaxEntries = 1u << 20;
inline constexpr std::size_t kMaxPathBytes = 4096;

using Hash = std::array<std::uint8_t, kHashSize>;

enum class Op : std::uint8_t {
    deleteFile = 1,       // remove a file (nothing when absent)
    removeDirectory = 2,  // remove a directory when it is empty
    makeDirectory = 3,    // create a directory (nothing when present)
    addFile = 4,          // the file becomes the payload (a zstd frame of its bytes)
    patchFile = 5,        // the payload is a zstd frame made with the old file as prefix
    patchWindows = 6,     // the payload is a window table and one frame per window
};

// What the applier holds in memory for one file, whatever its size. A whole-file patch holds
// the old and the new file; a windowed patch holds one window of the new file and the region
// of the old file that window was made against. Added files stream through a bounded window.
inline constexpr std::uint64_t kMaxWholeFileBytes = 192ull << 20;  // old + new, patchFile
inline constexpr std::uint64_t kMaxWindowNewBytes = 64ull << 20;
inline constexpr std::uint64_t kMaxWindowOldBytes = 128ull << 20;
inline constexpr std::uint32_t kMaxWindows = 1u << 16;
// The largest file the library writes or patches: 4 TiB, as many windows as the table holds.
inline constexpr std::uint64_t kMaxFileBytes = kMaxWindows * kMaxWindowNewBytes;
// zstd window logs: added files (128 MiB) and windows (old region + new window < 256 MiB).
inline constexpr int kAddWindowLog = 27;
inline constexpr int kPatchWindowLog = 28;

// One window of a windowed patch: the next `newSize` bytes of the new file, decoded from a
// frame of `frameSize` bytes with old-file bytes [oldOffset, oldOffset + oldSize) as prefix.
struct Window {
    std::uint64_t newSize = 0;
    std::uint64_t oldOffset = 0;
    std::uint64_t oldSize = 0;
    std::uint64_t frameSize = 0;
};
// The table: window count (u32), reserved (u32, 0), then one record per window.
inline constexpr std::size_t kWindowTableHeaderSize = 8;
inline constexpr std::size_t kWindowRecordSize = 32;

inline constexpr std::uint8_t kFlagExecutable = 0x01;

// Operations that replace an existing file and name the old file they apply to.
inline constexpr bool patchesOldFile(Op op) {
    return op == Op::patchFile || op == Op::patchWindows;
}
// Operations whose payload produces a new file.
inline constexpr bool writesFile(Op op) {
    return op == Op::addFile || patchesOldFile(op);
}

struct Header {
    std::uint64_t fileSize = 0;  // of the whole patch file
    Hash bodyHash{};             // SHA-256 of every byte after the header
    std::uint32_t entryCount = 0;
};

struct Entry {
    Op op = Op::deleteFile;
    std::uint8_t flags = 0;
    std::string path;  // UTF-8, "/" between components, relative to the target directory
    std::uint64_t oldSize = 0;
    Hash oldHash{};
    std::uint64_t newSize = 0;
    Hash newHash{};
    std::uint64_t payloadOffset = 0;  // from the start of the file
    std::uint64_t payloadSize = 0;
};

// Size of one encoded entry without its path.
inline constexpr std::size_t kEntryFixedSize = 1 + 1 + 2 + 8 + kHashSize + 8 + kHashSize + 8 + 8;

namespace detail {

inline void putU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    for (int i = 0; i < 2; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void putU64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline std::uint64_t getLE(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

}  // namespace detail

inline std::vector<std::uint8_t> encodeHeader(const Header& h) {
    std::vector<std::uint8_t> out(kMagic, kMagic + sizeof(kMagic));
    detail::putU32(out, kFormatVersion);
    detail::putU32(out, static_cast<std::uint32_t>(kHeaderSize));
    detail::putU64(out, h.fileSize);
    out.insert(out.end(), h.bodyHash.begin(), h.bodyHash.end());
    detail::putU32(out, h.entryCount);
    detail::putU32(out, 0);
    return out;
}

enum class HeaderStatus { ok, notAPatch, unsupportedVersion };

inline HeaderStatus decodeHeader(const std::uint8_t* p, Header& h) {
    if (std::memcmp(p, kMagic, sizeof(kMagic)) != 0)
        return HeaderStatus::notAPatch;
    if (detail::getLE(p + 8, 4) != kFormatVersion || detail::getLE(p + 12, 4) != kHeaderSize)
        return HeaderStatus::unsupportedVersion;
    h.fileSize = detail::getLE(p + 16, 8);
    std::memcpy(h.bodyHash.data(), p + 24, kHashSize);
    h.entryCount = static_cast<std::uint32_t>(detail::getLE(p + 56, 4));
    return HeaderStatus::ok;
}

inline void encodeEntry(std::vector<std::uint8_t>& out, const Entry& e) {
    out.push_back(static_cast<std::uint8_t>(e.op));
    out.push_back(e.flags);
    detail::putU16(out, static_cast<std::uint16_t>(e.path.size()));
    detail::putU64(out, e.oldSize);
    out.insert(out.end(), e.oldHash.begin(), e.oldHash.end());
    detail::putU64(out, e.newSize);
    out.insert(out.end(), e.newHash.begin(), e.newHash.end());
    detail::putU64(out, e.payloadOffset);
    detail::putU64(out, e.payloadSize);
    out.insert(out.end(), e.path.begin(), e.path.end());
}

// Decodes one entry at `*pos`, advancing it; false when the bytes end early or the entry is
// malformed (unknown operation, path over the cap).
inline bool decodeEntry(const std::uint8_t* data, std::size_t size, std::size_t* pos, Entry& e) {
    if (size - *pos < kEntryFixedSize)
        return false;
    const std::uint8_t* p = data + *pos;
    const std::uint8_t op = p[0];
    if (op < static_cast<std::uint8_t>(Op::deleteFile) ||
        op > static_cast<std::uint8_t>(Op::patchWindows))
        return false;
    e.op = static_cast<Op>(op);
    e.flags = p[1];
    const std::size_t pathLen = static_cast<std::size_t>(detail::getLE(p + 2, 2));
    p += 4;
    e.oldSize = detail::getLE(p, 8);
    std::memcpy(e.oldHash.data(), p + 8, kHashSize);
    p += 8 + kHashSize;
    e.newSize = detail::getLE(p, 8);
    std::memcpy(e.newHash.data(), p + 8, kHashSize);
    p += 8 + kHashSize;
    e.payloadOffset = detail::getLE(p, 8);
    e.payloadSize = detail::getLE(p + 8, 8);
    *pos += kEntryFixedSize;
    if (pathLen == 0 || pathLen > kMaxPathBytes || size - *pos < pathLen)
        return false;
    e.path.assign(reinterpret_cast<const char*>(data + *pos), pathLen);
    *pos += pathLen;
    return true;
}

inline void encodeWindowTable(std::vector<std::uint8_t>& out, const std::vector<Window>& windows) {
    detail::putU32(out, static_cast<std::uint32_t>(windows.size()));
    detail::putU32(out, 0);
    for (const Window& w : windows) {
        detail::putU64(out, w.newSize);
        detail::putU64(out, w.oldOffset);
        detail::putU64(out, w.oldSize);
        detail::putU64(out, w.frameSize);
    }
}

inline Window decodeWindowRecord(const std::uint8_t* p) {
    Window w;
    w.newSize = detail::getLE(p, 8);
    w.oldOffset = detail::getLE(p + 8, 8);
    w.oldSize = detail::getLE(p + 16, 8);
    w.frameSize = detail::getLE(p + 24, 8);
    return w;
}

// Whether a decoded table fits the entry it belongs to: the windows cover the new file in
// order, each within the bounds, each old region inside the old file, and the frames fill
// the rest of the payload exactly.
inline bool windowsFitEntry(const std::vector<Window>& windows, const Entry& e) {
    if (windows.empty() || windows.size() > kMaxWindows)
        return false;
    const std::uint64_t table = kWindowTableHeaderSize + windows.size() * kWindowRecordSize;
    if (e.payloadSize < table)
        return false;
    std::uint64_t news = 0, frames = 0;
    for (const Window& w : windows) {
        if (w.newSize == 0 || w.newSize > kMaxWindowNewBytes || w.oldSize > kMaxWindowOldBytes ||
            w.oldOffset > e.oldSize || w.oldSize > e.oldSize - w.oldOffset || w.frameSize == 0 ||
            w.frameSize > e.payloadSize - table - frames)
            return false;
        news += w.newSize;
        frames += w.frameSize;
    }
    return news == e.newSize && frames == e.payloadSize - table;
}

// A path the library may touch: relative, "/"-separated, no empty, "." or ".." component,
// no backslash, colon or control character (so no drive, network or absolute form).
inline bool isSafeEntryPath(const std::string& path) {
    if (path.empty() || path.size() > kMaxPathBytes || path.front() == '/' || path.back() == '/')
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    for (unsigned char c : path) {
        if (c < 0x20 || c == '\\' || c == ':')
            return false;
    }
    return true;
}

}  // namespace expapply
