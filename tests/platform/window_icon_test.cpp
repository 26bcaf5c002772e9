/*
 * Builds icon files byte by byte, writes them to a temporary folder and checks which of them the
 * window layer loads. Little-endian helpers feed a builder that puts the directory, image header,
 * pixels and mask together, and the broken files are made from its result by cutting, replacing or
 * misdeclaring parts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window.h"
#include "tests/support/temp_dir.h"

namespace {

void put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// An icon file with one 32-bit bitmap image of side x side pixels (colour rows, then the
// transparency mask, hence the doubled height in the image header).
std::string iconFile(int side, std::int32_t declaredHeight = 0) {
    std::string image;
    // The 40-byte bitmap header: its own size, width, height, planes and bits per pixel, then six
    // fields left at zero.
    put32(image, 40);
    put32(image, static_cast<std::uint32_t>(side));
    put32(image, static_cast<std::uint32_t>(declaredHeight ? declaredHeight : 2 * side));
    put16(image, 1);
    put16(image, 32);
    for (int i = 0; i < 6; ++i)
        put32(image, 0);
    for (int p = 0; p < side * side; ++p)
        put32(image, 0xFF2040C0u);
    // The mask has one bit per pixel and rows padded to 32 bits: 16 pixels take 4 bytes a row, 64
    // in all.
    image.append(static_cast<size_t>(side) * ((side + 31) / 32) * 4, '\0');

    std::string file;
    put16(file, 0);
    put16(file, 1);
    put16(file, 1);
    file += static_cast<char>(side);
    file += static_cast<char>(side);
    file += '\0';
    file += '\0';
    put16(file, 1);
    put16(file, 32);
    put32(file, static_cast<std::uint32_t>(image.size()));
    // The image starts after the 6-byte file header and one 16-byte directory entry.
    put32(file, 22);
    return file + image;
}

TEST(WindowIcon, BitmapIconsLoadAndBrokenOnesDoNot) {
    testsupport::TempDir dir;
    // The truncated file keeps 38 bytes after the directory, two short of the image header.
    struct Case {
        const char* name;
        std::string bytes;
        bool loads;
    } cases[] = {
        {"ok.ico", iconFile(16), true},
        {"truncated.ico", iconFile(16).substr(0, 60), false},
        {"png-image.ico", iconFile(16).substr(0, 22) + "\x89PNG\r\n\x1a\n" + std::string(200, 'x'),
         false},
        {"huge-declared-size.ico", iconFile(16, 2 * 60000), false},
        {"not-an-icon.ico", "hello", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(dir.path() / c.name, c.bytes);
        platform::IconObject* icon = platform::loadIconFile(dir.file(c.name));
        EXPECT_EQ(icon != nullptr, c.loads);
        platform::freeIcon(icon);
    }
    EXPECT_EQ(platform::loadIconFile(dir.file("missing.ico")), nullptr);
}

}  // namespace
