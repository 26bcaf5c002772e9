// Bitmaps, fonts, canvases and painting on SDL2 surfaces and SDL_ttf.
#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include <cstdlib>

#include "platform/bitmap_file.h"
#include "platform/posix/native.h"
#include "platform/posix/window_sdl.h"
#include "platform/window.h"

struct platform::BitmapObject {
    sdl::SurfacePtr surface;
};
// Holds a raw pointer and has no destructor, so deleting it alone would leave the font open;
// freeFont closes it first.
struct platform::FontObject {
    TTF_Font* font = nullptr;
};
struct platform::CanvasObject {
    sdl::SurfacePtr surface;
};

namespace platform {
namespace {

// Bitmaps and canvases share this format, so blits between them need no pixel conversion. Its top
// byte is unused.
constexpr Uint32 kCanvasFormat = SDL_PIXELFORMAT_XRGB8888;

Uint32 mapColour(const SDL_Surface* surface, Colour c) {
    return SDL_MapRGB(surface->format, c.r, c.g, c.b);
}

bool startFonts() {
    // The static runs TTF_Init once, at the first font request. A failure is remembered too, so
    // later calls do not retry.
    static const bool started = TTF_Init() == 0;
    return started;
}

}  // namespace

BitmapObject* loadBitmapFile(const std::wstring& path) {
    if (!bitmapFileAcceptable(path))
        return nullptr;
    sdl::SurfacePtr loaded(SDL_LoadBMP(posix::native(path).c_str()));
    if (!loaded)
        return nullptr;
    // Converting once at load keeps each later drawBitmap a plain copy.
    sdl::SurfacePtr converted(SDL_ConvertSurfaceFormat(loaded.get(), kCanvasFormat, 0));
    if (!converted)
        return nullptr;
    // A bitmap is copied as it is, whatever alpha its file carried.
    SDL_SetSurfaceBlendMode(converted.get(), SDL_BLENDMODE_NONE);
    return new BitmapObject{std::move(converted)};
}

void freeBitmap(BitmapObject* bitmap) {
    delete bitmap;
}

Size bitmapSize(const BitmapObject* bitmap) {
    if (!bitmap || !bitmap->surface)
        return Size();
    return Size{bitmap->surface->w, bitmap->surface->h};
}

FontObject* createFont(const std::string& face, int pixelHeight) {
    if (pixelHeight < 1 || !startFonts())
        return nullptr;
    std::string file = sdl::fontFileFor(face);
    if (file.empty())
        return nullptr;
    // At SDL_ttf's 72 dots per inch a point is a pixel: the size is the em height.
    TTF_Font* font = TTF_OpenFont(file.c_str(), pixelHeight);
    return font ? new FontObject{font} : nullptr;
}

void freeFont(FontObject* font) {
    if (!font)
        return;
    TTF_CloseFont(font->font);
    delete font;
}

// Empty text, a null font and a failed measurement all give the default Size.
Size textSize(FontObject* font, const std::string& text) {
    int w = 0, h = 0;
    if (!font || text.empty() || TTF_SizeUTF8(font->font, text.c_str(), &w, &h) != 0)
        return Size();
    return Size{w, h};
}

CanvasObject* createCanvas(int width, int height) {
    // Both sides are bounded before SDL allocates anything, so bad sizes end in null.
    if (width < 1 || height < 1 || width > kMaxBitmapSide || height > kMaxBitmapSide)
        return nullptr;
    sdl::SurfacePtr surface(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, kCanvasFormat));
    if (!surface)
        return nullptr;
    SDL_SetSurfaceBlendMode(surface.get(), SDL_BLENDMODE_NONE);
    return new CanvasObject{std::move(surface)};
}

void freeCanvas(CanvasObject* canvas) {
    delete canvas;
}

void fillRect(CanvasObject* canvas, const Rect& rect, Colour colour) {
    if (!canvas || rect.width() <= 0 || rect.height() <= 0)
        return;
    // SDL clips the rectangle to the surface, so callers may pass one that is partly or wholly
    // outside.
    SDL_Rect r{rect.left, rect.top, rect.width(), rect.height()};
    SDL_FillRect(canvas->surface.get(), &r, mapColour(canvas->surface.get(), colour));
}

void drawBitmap(CanvasObject* canvas, const BitmapObject* bitmap, Point at) {
    if (!canvas || !bitmap)
        return;
    // Only the position counts; the bitmap is not scaled. SDL writes the clipped rectangle back
    // here, which is why it is a local.
    SDL_Rect destination{at.x, at.y, 0, 0};
    SDL_BlitSurface(bitmap->surface.get(), nullptr, canvas->surface.get(), &destination);
}

void drawBitmapScaled(CanvasObject* canvas, const BitmapObject* bitmap, const Rect& target) {
    if (!canvas || !bitmap || target.width() <= 0 || target.height() <= 0)
        return;
    SDL_Rect destination{target.left, target.top, target.width(), target.height()};
    // Both surfaces have the canvas format, which linear stretching needs.
    SDL_SoftStretchLinear(bitmap->surface.get(), nullptr, canvas->surface.get(), &destination);
}

// Bresenham's line: error tracks the distance from the ideal line and decides whether x, y or both
// advance. From (0,0) to (3,1), dx is 3, dy is -1 and error starts at 2; the points are (0,0),
// (1,0), (2,1) and (3,1). Both ends are drawn, and equal ends give a single dot.
void drawLine(CanvasObject* canvas, Point from, Point to, Colour colour, int penWidth) {
    if (!canvas || penWidth < 1)
        return;
    int dx = std::abs(to.x - from.x), sx = from.x < to.x ? 1 : -1;
    int dy = -std::abs(to.y - from.y), sy = from.y < to.y ? 1 : -1;
    int error = dx + dy;
    Point p = from;
    for (;;) {
        // A square is stamped around each point: width 3 at x = 10 runs from 9 up to, but not
        // including, 12. Even widths reach one pixel further left and up.
        int left = p.x - penWidth / 2, top = p.y - penWidth / 2;
        fillRect(canvas, Rect{left, top, left + penWidth, top + penWidth}, colour);
        if (p.x == to.x && p.y == to.y)
            break;
        // Both tests must use this saved value, since the first one changes error.
        int e2 = 2 * error;
        if (e2 >= dy) {
            error += dy;
            p.x += sx;
        }
        if (e2 <= dx) {
            error += dx;
            p.y += sy;
        }
    }
}

void drawText(CanvasObject* canvas, FontObject* font, const std::string& text, Point at,
              Colour colour) {
    if (!canvas || !font || text.empty())
        return;
    sdl::SurfacePtr rendered(TTF_RenderUTF8_Blended(font->font, text.c_str(),
                                                    SDL_Color{colour.r, colour.g, colour.b, 255}));
    if (!rendered)
        return;
    // The rendered text carries its smooth edges in the alpha channel; without blending, its
    // transparent background would overwrite the canvas.
    SDL_SetSurfaceBlendMode(rendered.get(), SDL_BLENDMODE_BLEND);
    SDL_Rect destination{at.x, at.y, 0, 0};
    SDL_BlitSurface(rendered.get(), nullptr, canvas->surface.get(), &destination);
}

void beginPaint(WindowHandle window) {
    sdl::markPainted(window);
}

// Fills the window's surface but does not show it; that happens in endPaint. The surface belongs
// to SDL and must not be freed here, and it is fetched anew each time because resizing the window
// invalidates it.
bool copyCanvasToWindow(WindowHandle window, const CanvasObject* canvas) {
    SDL_Window* w = sdl::sdlWindow(window);
    SDL_Surface* target = w ? SDL_GetWindowSurface(w) : nullptr;
    if (!target || !canvas)
        return false;
    if (SDL_BlitSurface(canvas->surface.get(), nullptr, target, nullptr) != 0)
        return false;
    // Children come after the canvas, which would otherwise cover them.
    sdl::drawChildren(window, target);
    return true;
}

void endPaint(WindowHandle window) {
    if (SDL_Window* w = sdl::sdlWindow(window))
        SDL_UpdateWindowSurface(w);
}

// Returns the pixels row by row from the top as 0xRRGGBB, with pixel (x, y) at index y * width +
// x. On failure the list is empty and size keeps its default.
std::vector<std::uint32_t> readWindowPixels(WindowHandle window, Size& size) {
    size = Size();
    SDL_Window* w = sdl::sdlWindow(window);
    SDL_Surface* shown = w ? SDL_GetWindowSurface(w) : nullptr;
    if (!shown)
        return {};
    sdl::SurfacePtr copy(SDL_ConvertSurfaceFormat(shown, kCanvasFormat, 0));
    if (!copy)
        return {};
    std::vector<std::uint32_t> pixels;
    pixels.reserve(static_cast<size_t>(copy->w) * static_cast<size_t>(copy->h));
    SDL_LockSurface(copy.get());
    for (int y = 0; y < copy->h; ++y) {
        // Rows are found through pitch, in bytes, because SDL may pad a row beyond its width times
        // 4.
        const auto* row = reinterpret_cast<const std::uint32_t*>(
            static_cast<const unsigned char*>(copy->pixels) + static_cast<size_t>(y) * copy->pitch);
        for (int x = 0; x < copy->w; ++x)
            pixels.push_back(row[x] & 0xFFFFFFu);
    }
    SDL_UnlockSurface(copy.get());
    size = Size{copy->w, copy->h};
    return pixels;
}

}  // namespace platform
