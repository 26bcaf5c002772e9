/*
 * Reads zip archives: open() finds the central directory from the end of the file and loads it
 * into memory, first() and next() parse its records one by one into current_, and read() streams
 * one entry's content to a sink, checking its size and CRC. openReader() and openSlice() load no
 * directory; they serve read() with entries parsed by another object. Offsets stored in the
 * archive are shifted by bias_ to get file offsets. The stream position, buffers and zlib state
 * are shared between calls, so one object serves one thread at a time.
 */
#include "apply/zip_archive.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "platform/files.h"

namespace Launcher {
namespace {

// Signatures are compared as little-endian numbers: this one is the bytes 50 4B 03 04 in the file.
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kEnd64LocatorSize = 20;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
// A 32-bit size or offset with this value means that the real one is in the zip64 extra field.
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFF;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
// stdio buffer of the archive and the compressed bytes handed to zlib at once.
constexpr std::size_t kArchiveBuffer = 256 * 1024;
constexpr std::size_t kInputBlock = 256 * 1024;

std::uint16_t le16(const unsigned char* p) {
    // Built byte by byte, so neither the host's byte order nor the alignment of p matters: 50 4B
    // gives 0x4B50.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const unsigned char* p) {
    // Each byte is widened to unsigned before its shift; a top byte of 0x80 or more shifted by 24
    // as a plain int would reach the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

}  // namespace

ZipArchive::ZipArchive() = default;

ZipArchive::~ZipArchive() {
    // The zlib state exists only after inflateInit2() succeeded, which is what streamReady_
    // records.
    if (streamReady_)
        inflateEnd(&stream_);
}

bool ZipArchive::readAt(std::uint64_t offset, void* out, std::size_t size) {
    // Seeks only when the stream is not already at the offset, since a seek may throw away
    // buffered bytes. After a failed seek the position counts as unknown and the next call seeks
    // again.
    if (!positionKnown_ || position_ != offset) {
        positionKnown_ = platform::seekStream(file_.get(), offset);
        if (!positionKnown_)
            return false;
        position_ = offset;
    }
    return readNext(out, size);
}

bool ZipArchive::readNext(void* out, std::size_t size) {
    const std::size_t n = std::fread(out, 1, size, file_.get());
    // Counts the bytes really read, also on a short read. A size of 0 succeeds.
    position_ += n;
    return n == size;
}

int ZipArchive::openFile(const std::wstring& path) {
    path_ = path;
    // A new stream has nothing to do with the old position, and measuring its size may move it, so
    // the first readAt() must seek.
    positionKnown_ = false;
    file_.reset(platform::openFile(path, "rb"));
    if (!file_)
        return kZipErrno;
    // The old stream was closed by the reset above, so its buffer can be freed now. setvbuf() has
    // to come before any other operation on the new stream.
    fileBuffer_.reset(new char[kArchiveBuffer]);
    std::setvbuf(file_.get(), fileBuffer_.get(), _IOFBF, kArchiveBuffer);
    // A size that cannot be determined becomes 0, which open() then refuses as a bad file.
    fileSize_ = platform::streamSize(file_.get()).value_or(0);
    return kZipOk;
}

int ZipArchive::openReader(const ZipArchive& opened) {
    central_.clear();
    nextRecord_ = cursor_ = 0;
    // A different size means the file at this path is no longer the one whose directory was
    // parsed, so its offsets would not apply.
    if (openFile(opened.path_) != kZipOk || fileSize_ != opened.fileSize_)
        return kZipErrno;
    bias_ = opened.bias_;
    return kZipOk;
}

// The file holds a part of a package starting at packageOffset, and the negative bias turns
// package offsets into file offsets by unsigned wraparound: with a packageOffset of 1000, an entry
// at 1500 is read at 500.
int ZipArchive::openSlice(const std::wstring& path, std::uint64_t packageOffset) {
    central_.clear();
    nextRecord_ = cursor_ = 0;
    if (openFile(path) != kZipOk)
        return kZipErrno;
    // Offsets before the slice wrap around to values past its end, which read() refuses.
    bias_ = std::uint64_t{0} - packageOffset;
    return kZipOk;
}

int ZipArchive::open(const std::wstring& path) {
    if (openFile(path) != kZipOk)
        return kZipErrno;
    if (fileSize_ < kEndSize)
        return kZipBadFile;

    // The end record is the last thing in the file but for a comment of up to 64 KiB.
    const std::size_t tail =
        static_cast<std::size_t>(std::min<std::uint64_t>(fileSize_, kEndSize + kMaxComment));
    std::vector<unsigned char> end(tail);
    if (!readAt(fileSize_ - tail, end.data(), tail))
        return kZipErrno;
    // One past the last possible place, because the loop lowers it before use: a tail of 122 bytes
    // starts at 101 and tests 100 first. The size check above keeps this from wrapping.
    std::size_t at = tail - kEndSize + 1;
    bool found = false;
    while (at-- > 0) {
        // The signature may also occur by chance inside the comment, so the record's stated
        // comment must fit in the bytes after it. Bytes left over behind the comment are accepted.
        if (le32(&end[at]) == kEndSignature && at + kEndSize + le16(&end[at + 20]) <= tail) {
            found = true;
            break;
        }
    }
    if (!found)
        return kZipBadFile;
    const std::uint64_t endOffset = fileSize_ - tail + at;
    std::uint64_t cdSize = le32(&end[at + 12]);
    std::uint64_t cdOffset = le32(&end[at + 16]);
    std::uint64_t cdEnd = endOffset;  // where the central directory should stop

    if (endOffset >= kEnd64LocatorSize) {
        unsigned char locator[kEnd64LocatorSize];
        if (readAt(endOffset - kEnd64LocatorSize, locator, sizeof locator) &&
            le32(locator) == kEnd64LocatorSignature) {
            // The zip64 end record's offset is relative to the archive proper; a stub before
            // it shifts it by as much as it shifts everything else.
            const std::uint64_t stated = le64(locator + 8);
            const std::uint64_t locatorOffset = endOffset - kEnd64LocatorSize;
            // Keeps the subtraction below from wrapping when there is no room for a record before
            // the locator.
            if (locatorOffset < kEnd64Size)
                return kZipBadFile;
            const std::uint64_t expected = locatorOffset - kEnd64Size;
            unsigned char record[kEnd64Size];
            // The stated offset is tried first; if no record is there, as with a stub in front,
            // the place directly before the locator is tried.
            std::uint64_t recordOffset = stated;
            if (!readAt(recordOffset, record, sizeof record) || le32(record) != kEnd64Signature) {
                recordOffset = expected;
                if (!readAt(recordOffset, record, sizeof record) || le32(record) != kEnd64Signature)
                    return kZipBadFile;
            }
            cdSize = le64(record + 40);
            cdOffset = le64(record + 48);
            cdEnd = recordOffset;
        }
    }
    // Compared by subtraction, since the sum of two 64-bit values from the file could overflow.
    // The first test makes the second one's subtraction valid.
    if (cdSize > cdEnd || cdOffset > cdEnd - cdSize)
        return kZipBadFile;
    // The distance between where the directory lies and where it claims to lie, which is the
    // length of anything put before the archive. A directory of 1,000 bytes ending at 10,000
    // starts at 9,000; if it states 8,500, the bias is 500.
    bias_ = cdEnd - cdSize - cdOffset;
    // The size comes from the file, so it is limited before memory is allocated for it.
    if (cdSize > kMaxCentralDirectory) {
        logMessage("central directory of %llu bytes refused",
                   static_cast<unsigned long long>(cdSize));
        return kZipBadFile;
    }
    central_.resize(static_cast<std::size_t>(cdSize));
    if (cdSize && !readAt(bias_ + cdOffset, central_.data(), central_.size()))
        return kZipErrno;
    return kZipOk;
}

int ZipArchive::first() {
    nextRecord_ = 0;
    // An archive without entries counts as a bad file here. Otherwise next() has already parsed
    // the first record, and parsing it again from cursor 0 gives the result to return.
    return next() == kZipEndOfList ? kZipBadFile : (cursor_ = 0, parseRecord());
}

int ZipArchive::next() {
    // Records are walked by the central directory's size, not its entry count: a count of
    // 65,535 or more without a zip64 record still reads every entry.
    if (nextRecord_ >= central_.size())
        return kZipEndOfList;
    // nextRecord_ moves on only when a record parses, so a damaged record is reported again by the
    // next call, not skipped.
    cursor_ = nextRecord_;
    return parseRecord();
}

int ZipArchive::parseRecord() {
    const std::size_t left = central_.size() - cursor_;
    const unsigned char* p = central_.data() + cursor_;
    if (left < kCentralHeaderSize || le32(p) != kCentralHeaderSignature)
        return kZipBadFile;
    const std::size_t nameLength = le16(p + 28);
    const std::size_t extraLength = le16(p + 30);
    const std::size_t commentLength = le16(p + 32);
    const std::size_t recordSize = kCentralHeaderSize + nameLength + extraLength + commentLength;
    // Name, extra field and comment follow the 46 fixed bytes. This check covers all three, so the
    // reads below stay inside central_.
    if (recordSize > left)
        return kZipBadFile;
    ZipEntryInfo& e = current_;
    e.versionMadeBy = le16(p + 4);
    e.flags = le16(p + 8);
    e.method = le16(p + 10);
    e.dosTime = le16(p + 12);
    e.dosDate = le16(p + 14);
    e.crc = le32(p + 16);
    e.compressedSize = le32(p + 20);
    e.uncompressedSize = le32(p + 24);
    e.externalAttributes = le32(p + 38);
    e.localHeaderOffset = le32(p + 42);
    const bool diskMax = le16(p + 34) == kMax16;
    const char* name = reinterpret_cast<const char*>(p + kCentralHeaderSize);
    // Only the kept name is cut to kMaxEntryName; the extra field is still located with the full
    // nameLength.
    e.name.assign(name, std::min(nameLength, kMaxEntryName));

    // The zip64 extra field holds, in this order, only the values whose 32-bit field is full.
    const unsigned char* extra = p + kCentralHeaderSize + nameLength;
    for (std::size_t i = 0; i + 4 <= extraLength;) {
        const std::uint16_t id = le16(extra + i);
        const std::size_t size = le16(extra + i + 2);
        // Each extra field is a 2-byte id, a 2-byte size and its data. One that claims more than
        // is left ends the walk without failing the record.
        if (i + 4 + size > extraLength)
            break;
        if (id == kZip64ExtraId) {
            const unsigned char* v = extra + i + 4;
            std::size_t have = size;
            auto take = [&](std::uint64_t& field) {
                // A field that is not full takes no bytes from the extra data: if only the local
                // header offset is full, the first 8 bytes are that offset.
                if (field != kMax32)
                    return true;
                if (have < 8)
                    return false;
                field = le64(v);
                v += 8;
                have -= 8;
                return true;
            };
            // The calls must stay in this order, since each take() continues where the last one
            // stopped. A full disk number needs 4 more bytes, which are checked for but not used.
            if (!take(e.uncompressedSize) || !take(e.compressedSize) ||
                !take(e.localHeaderOffset) || (diskMax && have < 4))
                return kZipBadFile;
            break;
        }
        i += 4 + size;
    }
    nextRecord_ = cursor_ + recordSize;
    return kZipOk;
}

RESULT_CODE ZipArchive::read(const ZipEntryInfo& entry, int& zipCode, const EntrySink& sink,
                             const EntryBuffers& buffers, const std::function<bool()>& cancelled) {
    zipCode = kZipOk;
    unsigned char header[kLocalHeaderSize];
    const std::uint64_t headerOffset = bias_ + entry.localHeaderOffset;
    // Stored entries must have equal sizes, because inflateEntry() ends them by their compressed
    // size and then compares the output with the uncompressed one.
    if (headerOffset > fileSize_ || !readAt(headerOffset, header, sizeof header) ||
        le32(header) != kLocalHeaderSignature || (entry.flags & kFlagEncrypted) ||
        (entry.method != kMethodStored && entry.method != kMethodDeflated) ||
        (entry.method == kMethodStored && entry.compressedSize != entry.uncompressedSize)) {
        zipCode = kZipBadFile;
        logMessage("unzOpenCurrentFile ret %d", zipCode);
        return FAIL_TO_OPEN_ZIP_ITEM;
    }
    // Uses the name and extra lengths of the local header, which may differ from those in the
    // central directory.
    const std::uint64_t dataOffset =
        headerOffset + kLocalHeaderSize + le16(header + 26) + le16(header + 28);
    // Checks before any output that the whole compressed data lies within the file, again by
    // subtraction to avoid overflow.
    if (dataOffset > fileSize_ || entry.compressedSize > fileSize_ - dataOffset) {
        zipCode = kZipBadFile;
        logMessage("unzOpenCurrentFile ret %d", zipCode);
        return FAIL_TO_OPEN_ZIP_ITEM;
    }
    if (cancelled && cancelled())
        return USERCANCELED;
    // The local name and extra field are read past rather than sought over: the next bytes
    // are usually in the stream's buffer already.
    skip_.resize(static_cast<std::size_t>(dataOffset - position_));
    if (!readNext(skip_.data(), skip_.size())) {
        positionKnown_ = false;
        zipCode = kZipErrno;
        logMessage("unzReadCurrentFile ret %d", zipCode);
        return FAIL_TO_READ_ZIP_ITEM;
    }
    return inflateEntry(entry, zipCode, sink, buffers, cancelled);
}

RESULT_CODE ZipArchive::inflateEntry(const ZipEntryInfo& entry, int& zipCode, const EntrySink& sink,
                                     const EntryBuffers& buffers,
                                     const std::function<bool()>& cancelled) {
    const bool deflated = entry.method == kMethodDeflated;
    if (deflated) {
        if (!streamReady_) {
            stream_ = z_stream{};
            // Negative window bits select raw deflate data, as zip entries have no zlib header or
            // checksum around theirs.
            if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) {
                zipCode = kZipErrno;
                logMessage("unzOpenCurrentFile ret %d", zipCode);
                return FAIL_TO_OPEN_ZIP_ITEM;
            }
            streamReady_ = true;
        } else {
            // Keeps the memory zlib has allocated and clears what an earlier entry left, even one
            // that stopped halfway.
            inflateReset(&stream_);
        }
    }
    if (!input_)
        input_.reset(new unsigned char[kInputBlock]);
    if (!buffers && !output_)
        output_.reset(new char[kEntryReadBlock]);

    auto readFailed = [&](int code) {
        zipCode = code;
        logMessage("unzReadCurrentFile ret %d", code);
        return FAIL_TO_READ_ZIP_ITEM;
    };
    std::uint64_t compressedLeft = entry.compressedSize;
    std::uint64_t produced = 0;
    uLong crc = crc32(0, nullptr, 0);
    // An empty stored entry has nothing to read, so the loop and the sink are skipped. An empty
    // deflated entry still has a stream that must reach its end.
    bool ended = !deflated && entry.uncompressedSize == 0;
    if (deflated) {
        // Drops input left from the previous entry, so that the first pass reads this entry's own
        // data.
        stream_.avail_in = 0;
        stream_.next_in = input_.get();
    }
    while (!ended) {
        char* block = buffers ? buffers() : output_.get();
        // No block means that the receiving side has failed, so this is a write error and zipCode
        // stays kZipOk.
        if (!block)
            return FAIL_TO_WRITE_FILE;
        std::size_t filled = 0;
        if (!deflated) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(compressedLeft, kEntryReadBlock));
            if (!readNext(block, want))
                return readFailed(kZipErrno);
            compressedLeft -= want;
            filled = want;
            ended = compressedLeft == 0;
        } else {
            stream_.next_out = reinterpret_cast<Bytef*>(block);
            stream_.avail_out = static_cast<uInt>(kEntryReadBlock);
            while (stream_.avail_out > 0) {
                if (stream_.avail_in == 0) {
                    if (compressedLeft == 0)
                        return readFailed(kZipBadFile);  // the data ends before its stream
                    const std::size_t want = static_cast<std::size_t>(
                        std::min<std::uint64_t>(compressedLeft, kInputBlock));
                    if (!readNext(input_.get(), want))
                        return readFailed(kZipErrno);
                    compressedLeft -= want;
                    stream_.next_in = input_.get();
                    stream_.avail_in = static_cast<uInt>(want);
                }
                const int z = inflate(&stream_, Z_NO_FLUSH);
                if (z == Z_STREAM_END) {
                    ended = true;
                    break;
                }
                // Running out of memory says nothing about the archive, so it gets a different
                // code from damaged data.
                if (z != Z_OK)
                    return readFailed(z == Z_MEM_ERROR ? kZipErrno : kZipBadFile);
            }
            filled = kEntryReadBlock - stream_.avail_out;
        }
        // Never more than the size the space check counted.
        if (filled > entry.uncompressedSize - produced)
            return readFailed(kZipBadFile);
        // The check above keeps produced at or below uncompressedSize, so the subtraction there
        // cannot wrap in the next round.
        produced += filled;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block), static_cast<uInt>(filled));
        // A block can stay empty when the stream's end is found only after the previous block was
        // filled exactly.
        if (filled > 0) {
            // The sink gets the bytes before the CRC of the whole entry is known, so the caller
            // must discard them when read() fails later.
            const RESULT_CODE r = sink(block, filled);
            if (r != SUCCESS)
                return r;
        }
        // Also asked after the last block, so a cancel at that point wins over a complete entry.
        if (cancelled && cancelled())
            return USERCANCELED;
    }
    // Catches a stream that ends early; too much output was refused inside the loop.
    if (produced != entry.uncompressedSize)
        return readFailed(kZipBadFile);
    if (static_cast<std::uint32_t>(crc) != entry.crc)
        return readFailed(kZipCrcError);
    return SUCCESS;
}

}  // namespace Launcher
