/*
 * Loads a patch in two passes over one stream: the first hashes everything behind the header, the
 * second goes back and parses the entry table. Entries are therefore decoded only after size and
 * hash have matched the header. The results collect in the caller's Patch, which is reset at the
 * start and may be partly filled when an error code comes back.
 */
#include "expapply/patch_reader.h"

#include <memory>

#include "expapply/io.h"
#include "expapply/sha256.h"

namespace expapply {
namespace {

constexpr std::size_t kHashBlock = 1 << 20;

// Expects the stream right behind the header and reads it to the end, so the caller must seek back
// before parsing entries.
ExaPatchCode verifyBody(std::FILE* file, const Header& header) {
    // Keeps the subtraction below from wrapping: a declared size of 10 would otherwise expect
    // nearly 2^64 body bytes.
    if (header.fileSize < kHeaderSize)
        return EXAPATCH_CORRUPT_PATCH_FILE;
    const std::uint64_t expected = header.fileSize - kHeaderSize;
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kHashBlock]);
    Sha256 sha;
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t n = std::fread(block.get(), 1, kHashBlock, file);
        if (n == 0)
            break;
        total += n;
        if (total > expected)
            return EXAPATCH_CORRUPT_PATCH_FILE;
        sha.update(block.get(), n);
    }
    if (std::ferror(file))
        return EXAPATCH_READ_FAILED;
    Hash actual;
    if (!sha.finish(actual))
        return EXAPATCH_INTERNAL_ERROR;
    if (total != expected || actual != header.bodyHash)
        return EXAPATCH_CORRUPT_PATCH_FILE;
    return EXAPATCH_SUCCESS;
}

}  // namespace

ExaPatchCode readPatch(std::FILE* file, Patch& out) {
    out = Patch();
    std::uint8_t raw[kHeaderSize];
    if (!seekTo(file, 0))
        return EXAPATCH_SEEK_FAILED;
    if (!readExact(file, raw, sizeof(raw)))
        return std::ferror(file) ? EXAPATCH_READ_FAILED : EXAPATCH_INVALID_PATCH_FILE;
    if (decodeHeader(raw, out.header) != HeaderStatus::ok)
        return EXAPATCH_INVALID_PATCH_FILE;
    if (ExaPatchCode c = verifyBody(file, out.header))
        return c;
    if (out.header.entryCount > kMaxEntries)
        return EXAPATCH_INVALID_PATCH_FILE;

    if (!seekTo(file, kHeaderSize))
        return EXAPATCH_SEEK_FAILED;
    std::uint64_t tableEnd = kHeaderSize;
    std::vector<std::uint8_t> buf;
    out.entries.reserve(out.header.entryCount);
    for (std::uint32_t i = 0; i < out.header.entryCount; ++i) {
        buf.resize(kEntryFixedSize);
        if (!readExact(file, buf.data(), kEntryFixedSize))
            return EXAPATCH_INVALID_PATCH_FILE;
        // The path length is needed before decodeEntry can run: bytes 05 01 (hex) mean 5 + 256 =
        // 261 path bytes still to read.
        const std::size_t pathLen = static_cast<std::size_t>(buf[2]) | (std::size_t(buf[3]) << 8);
        if (pathLen == 0 || pathLen > kMaxPathBytes)
            return EXAPATCH_INVALID_PATCH_FILE;
        buf.resize(kEntryFixedSize + pathLen);
        if (!readExact(file, buf.data() + kEntryFixedSize, pathLen))
            return EXAPATCH_INVALID_PATCH_FILE;
        Entry e;
        std::size_t pos = 0;
        if (!decodeEntry(buf.data(), buf.size(), &pos, e) || !isSafeEntryPath(e.path))
            return EXAPATCH_INVALID_PATCH_FILE;
        tableEnd += buf.size();
        out.entries.push_back(std::move(e));
    }
    // A separate loop, because tableEnd is final only once the last entry has been read.
    for (const Entry& e : out.entries) {
        if (!writesFile(e.op)) {
            if (e.payloadSize != 0)
                return EXAPATCH_INVALID_PATCH_FILE;
            continue;
        }
        // Subtracting avoids an overflow in offset + size: with fileSize 1000 and offset 900, a
        // size of 101 exceeds the 100 bytes left.
        if (e.payloadSize == 0 || e.payloadOffset < tableEnd ||
            e.payloadOffset > out.header.fileSize ||
            e.payloadSize > out.header.fileSize - e.payloadOffset)
            return EXAPATCH_INVALID_PATCH_FILE;
    }
    return EXAPATCH_SUCCESS;
}

}  // namespace expapply
