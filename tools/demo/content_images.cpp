// The demonstration brand's images: a 24-bit bitmap background with a gradient, a ring logo
// and a band, and a 32x32 icon holding one 32-bit bitmap image.
#include <cmath>
#include <string>
#include <vector>

#include "apply/file_io.h"
#include "core/strings.h"
#include "tools/demo/content.h"

namespace demo {
namespace {

constexpr int kBackgroundWidth = 480;
constexpr int kBackgroundHeight = 300;
constexpr int kIconSide = 32;
constexpr std::uint32_t kFileHeaderBytes = 14;
constexpr std::uint32_t kInfoHeaderBytes = 40;

// Channels are plain ints so that arithmetic can run past a byte before clampByte brings it back;
// the writers store them in the order blue, green, red.
struct Rgb {
    int r, g, b;
};

// Keeps the low 16 bits of the value and drops the rest, which lets putLe32 build on it:
// 0x12345678 comes out as the bytes 78 56 34 12.
void putLe16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void putLe32(std::string& out, std::uint32_t v) {
    putLe16(out, v & 0xFFFF);
    putLe16(out, v >> 16);
}

// Appends exactly kInfoHeaderBytes (40) bytes, and both files compute their offsets and sizes from
// that number, so a field added here must change the constant too. A positive height means that
// the rows follow from the bottom up.
void infoHeader(std::string& out, int width, int height, int bits, std::uint32_t imageBytes) {
    putLe32(out, kInfoHeaderBytes);
    putLe32(out, static_cast<std::uint32_t>(width));
    putLe32(out, static_cast<std::uint32_t>(height));
    putLe16(out, 1);
    putLe16(out, static_cast<std::uint32_t>(bits));
    putLe32(out, 0);  // no compression
    putLe32(out, imageBytes);
    putLe32(out, 2835);  // 72 dpi
    putLe32(out, 2835);
    putLe32(out, 0);
    putLe32(out, 0);
}

// Truncates instead of rounding, so 47.9 becomes 47; values outside 0 to 255 stick to the nearer
// end.
int clampByte(double v) {
    return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v);
}

// The picture at (x, y), y counted from the top.
Rgb backgroundPixel(int x, int y, int variant) {
    // Runs from 0 at the top to just under 1 in the last row. Row 150 gives 0.5 and so the colour
    // 33, 85, 120 before the shift.
    const double t = static_cast<double>(y) / kBackgroundHeight;
    Rgb c{clampByte(18 + 30 * t), clampByte(40 + 90 * t), clampByte(90 + 60 * t)};
    const double shift = variant * 40.0;
    // Only red moves with the variant, by 40 a step. From variant 6 on it is 255 in every row, so
    // higher variants look alike; the shapes painted below have fixed colours, apart from the
    // band, which halves what is under it.
    c.r = clampByte(c.r + shift);
    // The ring logo, left of centre.
    const double dx = x - 150.0, dy = y - 130.0;
    const double d = std::sqrt(dx * dx + dy * dy);
    // A ring between the radii 48 and 62 with an opening on its right side, where dx is above 20
    // and dy within 22 of the centre.
    if (d > 48 && d < 62 && !(dx > 20 && std::abs(dy) < 22))
        c = Rgb{235, 190, 60};
    // The band where the status text and the bar go.
    if (y > kBackgroundHeight - 56 && y < kBackgroundHeight - 8)
        c = Rgb{clampByte(c.r * 0.5), clampByte(c.g * 0.5), clampByte(c.b * 0.5)};
    // A title bar of blocks beside the logo.
    if (y > 112 && y < 148 && x > 230 && x < 420 && ((x - 230) / 24) % 2 == 0)
        c = Rgb{230, 235, 240};
    return c;
}

std::string bitmapFile(int variant) {
    // Bitmap rows take a multiple of four bytes, hence the rounding up. At 480 pixels a row is
    // 1440 bytes already, the image 432000 and the whole file 432054.
    const std::uint32_t rowBytes = (kBackgroundWidth * 3 + 3) & ~3u;
    const std::uint32_t imageBytes = rowBytes * kBackgroundHeight;
    std::string out;
    out += "BM";
    putLe32(out, kFileHeaderBytes + kInfoHeaderBytes + imageBytes);
    putLe32(out, 0);
    putLe32(out, kFileHeaderBytes + kInfoHeaderBytes);
    infoHeader(out, kBackgroundWidth, kBackgroundHeight, 24, imageBytes);
    for (int row = kBackgroundHeight - 1; row >= 0; --row) {  // bottom-up
        std::string line;
        for (int x = 0; x < kBackgroundWidth; ++x) {
            const Rgb c = backgroundPixel(x, row, variant);
            line += static_cast<char>(c.b);
            line += static_cast<char>(c.g);
            line += static_cast<char>(c.r);
        }
        // Fills the row up to its padded length; it adds nothing at the present width but keeps
        // other widths valid.
        line.resize(rowBytes, '\0');
        out += line;
    }
    return out;
}

std::string iconFile(int variant) {
    // For 32 by 32 pixels: 4096 bytes of colour, 128 of mask and 40 of header make an image of
    // 4264 bytes. It starts at offset 22, after the 6-byte file header and the single 16-byte
    // directory entry.
    const std::uint32_t colourBytes = kIconSide * kIconSide * 4;
    const std::uint32_t maskBytes = kIconSide * 4;  // 1 bit per pixel, rows padded to 4 bytes
    const std::uint32_t imageBytes = kInfoHeaderBytes + colourBytes + maskBytes;
    std::string out;
    putLe16(out, 0);
    putLe16(out, 1);  // icon
    putLe16(out, 1);  // one image
    out += static_cast<char>(kIconSide);
    out += static_cast<char>(kIconSide);
    out += '\0';  // no palette
    out += '\0';
    putLe16(out, 1);
    putLe16(out, 32);
    putLe32(out, imageBytes);
    putLe32(out, 6 + 16);
    // The height is doubled because an icon's bitmap header counts the colour rows and the mask
    // rows together.
    infoHeader(out, kIconSide, kIconSide * 2, 32, colourBytes + maskBytes);
    for (int row = kIconSide - 1; row >= 0; --row) {
        for (int x = 0; x < kIconSide; ++x) {
            // 15.5 is the middle of the pixel range 0 to 31, so the ring sits evenly in the
            // square.
            const double dx = x - 15.5, dy = row - 15.5;
            const double d = std::sqrt(dx * dx + dy * dy);
            const bool ring = d > 9 && d < 15 && !(dx > 4 && std::abs(dy) < 6);
            Rgb c = ring ? Rgb{235, 190, 60} : Rgb{clampByte(20 + variant * 40), 60, 120};
            out += static_cast<char>(c.b);
            out += static_cast<char>(c.g);
            out += static_cast<char>(c.r);
            out += static_cast<char>(0xFF);
        }
    }
    out.append(maskBytes, '\0');  // every pixel opaque
    return out;
}

// u8string gives char8_t text, which is copied into a plain string before it can be widened for
// writeFileBytes.
bool writeWhole(const std::filesystem::path& path, const std::string& bytes) {
    const std::u8string text = path.u8string();
    const std::wstring wide = Launcher::fromUtf8(std::string(text.begin(), text.end()));
    return Launcher::writeFileBytes(bytes.data(), bytes.size(), wide.c_str());
}

}  // namespace

// Stops at the first failure: without the background the icon is not attempted, and a background
// already written stays when the icon fails.
bool writeBrandImages(const std::filesystem::path& dir, int variant) {
    return writeWhole(dir / "Launcher_bg.bmp", bitmapFile(variant)) &&
           writeWhole(dir / "favicon.ico", iconFile(variant));
}

}  // namespace demo
