// What a person at the screen would see and do, for runs without a display. Preloaded into
// the launcher (scripts/demo.sh, the nginx suite), it stands in front of SDL's window-surface
// update and window destruction:
//   DEMO_SCREENSHOT=FILE  every presented picture is kept, and the last one is written as a
//                         PNG file when the window goes away;
//   DEMO_CLOSE_WHEN=FILE  once FILE exists, the window is asked to close at its next
//                         picture, as the close button of a window manager would (the
//                         launcher takes that as Cancel).
// The launcher itself is unchanged; the real SDL functions are looked up in SDL's library.
#include <SDL2/SDL.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr const char kPathVariable[] = "DEMO_SCREENSHOT";
constexpr const char kCloseVariable[] = "DEMO_CLOSE_WHEN";
constexpr const char kSdlLibrary[] = "libSDL2-2.0.so.0";
// A splash window is a few hundred pixels wide; nothing larger is kept.
constexpr int kMaxSide = 4096;

using UpdateFn = int (*)(SDL_Window*);
using DestroyFn = void (*)(SDL_Window*);

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

std::mutex& frameMutex() {
    static std::mutex m;
    return m;
}
Frame& lastFrame() {
    static Frame f;
    return f;
}

void* realFunction(const char* name) {
    static void* library = SDL_LoadObject(kSdlLibrary);
    return library ? SDL_LoadFunction(library, name) : nullptr;
}

void keepFrame(SDL_Window* window) {
    SDL_Surface* shown = SDL_GetWindowSurface(window);
    if (!shown || shown->w <= 0 || shown->h <= 0 || shown->w > kMaxSide || shown->h > kMaxSide)
        return;
    std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> copy(
        SDL_ConvertSurfaceFormat(shown, SDL_PIXELFORMAT_RGB24, 0), &SDL_FreeSurface);
    if (!copy)
        return;
    Frame f;
    f.width = copy->w;
    f.height = copy->h;
    f.rgb.resize(static_cast<std::size_t>(f.width) * f.height * 3);
    SDL_LockSurface(copy.get());
    for (int y = 0; y < f.height; ++y)
        SDL_memcpy(f.rgb.data() + static_cast<std::size_t>(y) * f.width * 3,
                   static_cast<const unsigned char*>(copy->pixels) +
                       static_cast<std::size_t>(y) * copy->pitch,
                   static_cast<std::size_t>(f.width) * 3);
    SDL_UnlockSurface(copy.get());
    std::lock_guard<std::mutex> lock(frameMutex());
    lastFrame() = std::move(f);
}

bool exists(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (f)
        std::fclose(f);
    return f != nullptr;
}

// Queues the close request of a window manager once the trigger file is there.
void closeWhenAsked(SDL_Window* window) {
    static bool sent = false;
    const char* trigger = std::getenv(kCloseVariable);
    if (sent || !trigger || !*trigger || !exists(trigger))
        return;
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    e.window.windowID = SDL_GetWindowID(window);
    sent = SDL_PushEvent(&e) == 1;
}

void putBe32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}

void chunk(std::string& out, const char* type, const std::string& data) {
    putBe32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    putBe32(out, static_cast<std::uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

std::string pngOf(const Frame& f) {
    std::string raw;
    raw.reserve(f.rgb.size() + f.height);
    for (int y = 0; y < f.height; ++y) {
        raw += '\0';  // filter: none
        raw.append(
            reinterpret_cast<const char*>(f.rgb.data()) + static_cast<std::size_t>(y) * f.width * 3,
            static_cast<std::size_t>(f.width) * 3);
    }
    uLongf packedSize = compressBound(raw.size());
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9) != Z_OK)
        return std::string();
    packed.resize(packedSize);
    std::string header;
    putBe32(header, static_cast<std::uint32_t>(f.width));
    putBe32(header, static_cast<std::uint32_t>(f.height));
    header += '\x08';  // bits per channel
    header += '\x02';  // truecolour
    header += std::string(3, '\0');
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", std::string());
    return png;
}

void writeScreenshot() {
    const char* path = std::getenv(kPathVariable);
    if (!path || !*path)
        return;
    Frame f;
    {
        std::lock_guard<std::mutex> lock(frameMutex());
        f = lastFrame();
    }
    if (f.rgb.empty())
        return;
    const std::string png = pngOf(f);
    const std::string temp = std::string(path) + ".tmp";
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out)
        return;
    const bool ok = std::fwrite(png.data(), 1, png.size(), out) == png.size();
    if (std::fclose(out) == 0 && ok && !png.empty())
        std::rename(temp.c_str(), path);
    else
        std::remove(temp.c_str());
}

}  // namespace

extern "C" {

int SDL_UpdateWindowSurface(SDL_Window* window) {
    static auto real = reinterpret_cast<UpdateFn>(realFunction("SDL_UpdateWindowSurface"));
    if (!real)
        return -1;
    const int r = real(window);
    if (r == 0 && std::getenv(kPathVariable))
        keepFrame(window);
    closeWhenAsked(window);
    return r;
}

void SDL_DestroyWindow(SDL_Window* window) {
    static auto real = reinterpret_cast<DestroyFn>(realFunction("SDL_DestroyWindow"));
    writeScreenshot();
    if (real)
        real(window);
}

}  // extern "C"
