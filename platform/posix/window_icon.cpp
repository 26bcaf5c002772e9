// Icons from ".ico" files: the largest image stored as a device-independent bitmap is decoded
// by SDL's bitmap loader behind a bitmap file header made up for it (an icon image holds the
// colour rows and then a transparency mask, hence its doubled height).
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/posix/window_sdl.h"
#include "platform/window.h"

struct platform::IconObject {
    sdl::SurfacePtr surface;
};

namespace platform {
namespace {

constexpr std::uint64_t kMaxIconFileBytes = 1024u * 1024u;
constexpr size_t kIconDirBytes = 6;
constexpr size_t kIconEntryBytes = 16;
constexpr size_t kInfoHeaderBytes = 40;
constexpr size_t kFileHeaderBytes = 14;
// Icon images are at most 256 pixels wide; anything far beyond is not decoded.
constexpr std::int32_t kMaxIconSide = 1024;

unsigned readLe16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}
std::uint32_t readLe32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void putLe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool readWhole(const std::wstring& path, std::vector<unsigned char>& out) {
    auto size = fileSizeOf(path);
    if (!size || *size < kIconDirBytes || *size > kMaxIconFileBytes)
        return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(openFile(path, "rb"), &std::fclose);
    if (!file)
        return false;
    out.resize(static_cast<size_t>(*size));
    return std::fread(out.data(), 1, out.size(), file.get()) == out.size();
}

// The bitmap file of the entry's image; empty when the image is not a plain bitmap.
std::vector<unsigned char> bitmapFileOf(const std::vector<unsigned char>& ico, size_t entry) {
    const unsigned char* e = ico.data() + kIconDirBytes + entry * kIconEntryBytes;
    std::uint32_t bytes = readLe32(e + 8), offset = readLe32(e + 12);
    if (offset > ico.size() || bytes > ico.size() - offset || bytes < kInfoHeaderBytes)
        return {};
    const unsigned char* image = ico.data() + offset;
    if (readLe32(image) != kInfoHeaderBytes)
        return {};  // a PNG image or an unknown header
    auto width = static_cast<std::int32_t>(readLe32(image + 4));
    auto height = static_cast<std::int32_t>(readLe32(image + 8));
    if (width < 1 || width > kMaxIconSide || height < -2 * kMaxIconSide ||
        height > 2 * kMaxIconSide)
        return {};
    unsigned bitCount = readLe16(image + 14);
    std::uint32_t colours = readLe32(image + 32);
    if (bitCount <= 8 && colours == 0)
        colours = 1u << bitCount;
    std::uint32_t palette = bitCount <= 8 ? colours * 4 : 0;
    if (palette > bytes - kInfoHeaderBytes)
        return {};
    std::vector<unsigned char> file(kFileHeaderBytes + bytes);
    file[0] = 'B';
    file[1] = 'M';
    putLe32(&file[2], static_cast<std::uint32_t>(file.size()));
    putLe32(&file[10], static_cast<std::uint32_t>(kFileHeaderBytes + kInfoHeaderBytes + palette));
    std::memcpy(&file[kFileHeaderBytes], image, bytes);
    putLe32(&file[kFileHeaderBytes + 8], static_cast<std::uint32_t>(height / 2));
    return file;
}

}  // namespace

IconObject* loadIconFile(const std::wstring& path) {
    std::vector<unsigned char> ico;
    if (!readWhole(path, ico) || readLe16(&ico[0]) != 0 || readLe16(&ico[2]) != 1)
        return nullptr;
    size_t count = readLe16(&ico[4]);
    if (count == 0 || kIconDirBytes + count * kIconEntryBytes > ico.size())
        return nullptr;
    sdl::SurfacePtr best;
    for (size_t i = 0; i < count; ++i) {
        std::vector<unsigned char> file = bitmapFileOf(ico, i);
        if (file.empty())
            continue;
        sdl::SurfacePtr loaded(
            SDL_LoadBMP_RW(SDL_RWFromConstMem(file.data(), static_cast<int>(file.size())), 1));
        if (loaded && (!best || loaded->w * loaded->h > best->w * best->h))
            best = std::move(loaded);
    }
    return best ? new IconObject{std::move(best)} : nullptr;
}

void freeIcon(IconObject* icon) {
    delete icon;
}

namespace sdl {
SDL_Surface* iconSurface(IconObject* icon) {
    return icon ? icon->surface.get() : nullptr;
}
}  // namespace sdl

}  // namespace platform
