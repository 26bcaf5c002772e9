/*
 * Screens a bitmap by file size first, then by the signature and the declared sides in its first
 * 26 bytes; no pixel data is read.
 */
#include "platform/bitmap_file.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/files.h"

namespace platform {
namespace {

// The top byte is shifted as unsigned, because shifting it as int could overflow.
std::int32_t readLe32(const unsigned char* p) {
    return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                     (static_cast<std::uint32_t>(p[3]) << 24));
}

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

bool bitmapHeaderAcceptable(const unsigned char* header) {
    if (header[0] != 'B' || header[1] != 'M')
        return false;
    std::int32_t infoSize = readLe32(header + 14);
    std::int64_t width, height;
    // A 12-byte information header stores the sides as unsigned 16-bit values; for other sizes
    // they are read as signed 32-bit values.
    if (infoSize == 12) {
        width = header[18] | (header[19] << 8);
        height = header[20] | (header[21] << 8);
    } else {
        width = readLe32(header + 18);
        height = readLe32(header + 22);
    }
    // A negative height marks a top-down bitmap, so magnitudes are compared; 64 bits hold even
    // that of -2147483648.
    return std::llabs(width) <= kMaxBitmapSide && std::llabs(height) <= kMaxBitmapSide;
}

bool bitmapFileAcceptable(const std::wstring& path) {
    auto bytes = fileSizeOf(path);
    if (!bytes || *bytes < kBitmapHeaderBytes || *bytes > kMaxBitmapFileBytes)
        return false;
    std::unique_ptr<std::FILE, FileClose> file(openFile(path, "rb"));
    unsigned char header[kBitmapHeaderBytes];
    return file && std::fread(header, 1, sizeof header, file.get()) == sizeof header &&
           bitmapHeaderAcceptable(header);
}

}  // namespace platform
