#pragma once
// Reading a zip archive: its central directory and the data of its entries, with 64-bit
// sizes, offsets and counts throughout (zip64 end records and extra fields). Results use
// minizip's numbering (UNZ_OK, UNZ_BADZIPFILE, ...) so that reports keep their names.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result_codes.h"
#include "util/owner.h"

namespace Launcher {

inline constexpr int kZipOk = 0;
inline constexpr int kZipErrno = -1;
inline constexpr int kZipEndOfList = -100;
inline constexpr int kZipBadFile = -103;
inline constexpr int kZipCrcError = -105;

// A longer stored name is cut to this many bytes.
inline constexpr std::size_t kMaxEntryName = 1024;
// The central directory is read whole; one larger than this is refused.
inline constexpr std::uint64_t kMaxCentralDirectory = 128ull * 1024 * 1024;
// Bytes per read from the decompressor; cancellation is checked after each.
inline constexpr std::size_t kEntryReadBlock = 1024 * 1024;

// One central directory record.
struct ZipEntryInfo {
    std::string name;  // as stored (at most kMaxEntryName bytes)
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localHeaderOffset = 0;
    std::uint32_t crc = 0;
    std::uint32_t externalAttributes = 0;
    std::uint16_t versionMadeBy = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
};

// Receives the entry's bytes chunk by chunk.
using EntrySink = std::function<RESULT_CODE(const char* data, std::size_t size)>;
// Gives the block of kEntryReadBlock bytes the next read goes to (null: stop, the sink's
// failure); the sink then receives that block.
using EntryBuffers = std::function<char*()>;

class ZipArchive {
public:
    ZipArchive();
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Opens the archive and reads its central directory. kZipErrno when the file cannot be
    // opened or read, kZipBadFile when no end record (or a broken zip64 one) is found or the
    // central directory is larger than kMaxCentralDirectory.
    int open(const std::wstring& path);
    // Opens a second reader of the archive `opened` came from, for read() only (its walk has
    // no records): another thread can stream entries through it. kZipErrno when the file
    // cannot be opened or is no longer the same size.
    int openReader(const ZipArchive& opened);

    // Opens `path`, which holds a package's bytes from `packageOffset` on (a byte range of
    // it), for read() only: an entry's record comes from elsewhere (a file index), and an
    // entry that does not lie wholly in the slice is refused as a bad local header.
    // kZipErrno when the file cannot be opened.
    int openSlice(const std::wstring& path, std::uint64_t packageOffset);

    // Walks the central directory: first() and next() give kZipOk on a record,
    // kZipEndOfList after the last one (next() only) and kZipBadFile on a broken record (an
    // archive without entries has no first record).
    int first();
    int next();
    // The record at the walk's position.
    const ZipEntryInfo& current() const { return current_; }

    // Streams the data of `entry` to `sink`, checking its size and CRC over the whole entry.
    // `zipCode` gets the failing code. FAIL_TO_OPEN_ZIP_ITEM for a local header that does not
    // match, an encrypted entry or a method other than stored and deflated;
    // FAIL_TO_READ_ZIP_ITEM for a read error, broken data or a CRC or size mismatch;
    // USERCANCELED when `cancelled` says so after a chunk; the sink's own failure.
    RESULT_CODE read(const ZipEntryInfo& entry, int& zipCode, const EntrySink& sink,
                     const EntryBuffers& buffers, const std::function<bool()>& cancelled);

private:
    int parseRecord();
    bool readAt(std::uint64_t offset, void* out, std::size_t size);
    bool readNext(void* out, std::size_t size);
    RESULT_CODE inflateEntry(const ZipEntryInfo& entry, int& zipCode, const EntrySink& sink,
                             const EntryBuffers& buffers, const std::function<bool()>& cancelled);

    int openFile(const std::wstring& path);

    std::wstring path_;
    std::unique_ptr<char[]> fileBuffer_;  // outlives the stream that uses it
    _Util::FilePtr file_;
    std::uint64_t position_ = 0;  // of file_, when known
    bool positionKnown_ = false;
    std::uint64_t fileSize_ = 0;
    std::uint64_t bias_ = 0;  // bytes before the archive proper (a stub)
    std::vector<unsigned char> central_;
    std::size_t cursor_ = 0;
    std::size_t nextRecord_ = 0;
    ZipEntryInfo current_;
    z_stream stream_{};
    bool streamReady_ = false;
    std::unique_ptr<unsigned char[]> input_;
    std::unique_ptr<char[]> output_;
    std::vector<unsigned char> skip_;
};

}  // namespace Launcher
