// Bitmaps, fonts, canvases and painting on GDI: a canvas is a memory DC with a bitmap
// compatible with the screen, copied to the window's paint DC with one BitBlt.
#include <windows.h>

#include <cstdlib>
#include <map>

#include "platform/bitmap_file.h"
#include "platform/text.h"
#include "platform/win32/window_win32.h"
#include "platform/window.h"

// Owns its GDI bitmap; freeBitmap releases both the handle and this object.
struct platform::BitmapObject {
    HBITMAP bitmap = nullptr;
};
struct platform::FontObject {
    HFONT font = nullptr;
};
// Owns the memory DC and the bitmap selected into it. The field previous keeps the bitmap the DC
// was created with, which freeCanvas has to put back.
struct platform::CanvasObject {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    int width = 0;
    int height = 0;
};

namespace platform {
namespace {

// EndPaint needs the same PAINTSTRUCT that BeginPaint filled, so it is kept here between the two
// calls.
struct Paint {
    PAINTSTRUCT ps{};
    HDC dc = nullptr;
};

// The paints in progress; painting belongs to the window thread.
std::map<HWND, Paint>& paints() {
    static std::map<HWND, Paint> p;
    return p;
}

}  // namespace

namespace win32 {

// Gives a DC only between beginPaint and endPaint. The DC belongs to that paint, so a caller must
// not release it.
HDC paintDc(WindowHandle window) {
    auto it = paints().find(hwndOf(window));
    return it == paints().end() ? nullptr : it->second.dc;
}

}  // namespace win32

BitmapObject* loadBitmapFile(const std::wstring& path) {
    if (!bitmapFileAcceptable(path))
        return nullptr;
    // A DIB section keeps the picture's own colours whatever the display's depth.
    auto bitmap = static_cast<HBITMAP>(LoadImageW(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0,
                                                  LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    return bitmap ? new BitmapObject{bitmap} : nullptr;
}

void freeBitmap(BitmapObject* bitmap) {
    if (!bitmap)
        return;
    DeleteObject(bitmap->bitmap);
    delete bitmap;
}

Size bitmapSize(const BitmapObject* bitmap) {
    // GetObjectW returns the number of bytes it wrote, so any other count means the handle was not
    // a usable bitmap. The zero size returned then makes drawBitmap copy nothing.
    BITMAP info{};
    if (!bitmap || GetObjectW(bitmap->bitmap, sizeof info, &info) != sizeof info)
        return Size();
    return Size{info.bmWidth, std::abs(info.bmHeight)};
}

FontObject* createFont(const std::string& face, int pixelHeight) {
    // Zero would let CreateFontW pick a default height, and a negative value would turn positive
    // below and ask for the cell height.
    if (pixelHeight < 1)
        return nullptr;
    std::wstring name = wideFromUtf8(face);
    // A negative height asks for the em height rather than the cell height.
    HFONT font = CreateFontW(-pixelHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, name.c_str());
    return font ? new FontObject{font} : nullptr;
}

void freeFont(FontObject* font) {
    if (!font)
        return;
    DeleteObject(font->font);
    delete font;
}

Size textSize(FontObject* font, const std::string& text) {
    if (!font || text.empty())
        return Size();
    std::wstring wide = wideFromUtf8(text);
    // Measuring needs a DC with the font selected, but no canvas: a temporary memory DC is enough.
    win32::MemoryDc dc;
    if (!dc.get())
        return Size();
    win32::Selection selected(dc.get(), font->font);
    SIZE size{};
    if (!GetTextExtentPoint32W(dc.get(), wide.c_str(), static_cast<int>(wide.size()), &size))
        return Size();
    return Size{size.cx, size.cy};
}

CanvasObject* createCanvas(int width, int height) {
    if (width < 1 || height < 1 || width > kMaxBitmapSide || height > kMaxBitmapSide)
        return nullptr;
    win32::WindowDc screen(nullptr);
    if (!screen.get())
        return nullptr;
    HDC dc = CreateCompatibleDC(screen.get());
    // The bitmap is made compatible with the screen, not with the new memory DC: a fresh memory DC
    // holds a monochrome bitmap, and the canvas would come out in two colours.
    HBITMAP bitmap = dc ? CreateCompatibleBitmap(screen.get(), width, height) : nullptr;
    // Reached with a null dc as well as with a failed bitmap, so the DC is deleted only if it was
    // created.
    if (!bitmap) {
        if (dc)
            DeleteDC(dc);
        return nullptr;
    }
    HGDIOBJ previous = SelectObject(dc, bitmap);
    return new CanvasObject{dc, bitmap, previous, width, height};
}

void freeCanvas(CanvasObject* canvas) {
    if (!canvas)
        return;
    // The order matters: GDI does not delete a bitmap while it is selected into a DC, so the
    // original one goes back first.
    SelectObject(canvas->dc, canvas->previous);
    DeleteObject(canvas->bitmap);
    DeleteDC(canvas->dc);
    delete canvas;
}

void fillRect(CanvasObject* canvas, const Rect& rect, Colour colour) {
    if (!canvas || rect.width() <= 0 || rect.height() <= 0)
        return;
    win32::GdiObject brush(CreateSolidBrush(win32::colourRef(colour)));
    if (!brush.get())
        return;
    RECT r{rect.left, rect.top, rect.right, rect.bottom};
    // FillRect leaves out the right and bottom edges: a rectangle from 0,0 to 10,5 paints columns
    // 0 to 9 and rows 0 to 4.
    FillRect(canvas->dc, &r, static_cast<HBRUSH>(brush.get()));
}

void drawBitmap(CanvasObject* canvas, const BitmapObject* bitmap, Point at) {
    if (!canvas || !bitmap)
        return;
    Size size = bitmapSize(bitmap);
    win32::MemoryDc source;
    if (!source.get())
        return;
    // GDI allows a bitmap in only one DC at a time, so the same bitmap must not be selected
    // elsewhere during this call.
    win32::Selection selected(source.get(), bitmap->bitmap);
    BitBlt(canvas->dc, at.x, at.y, size.width, size.height, source.get(), 0, 0, SRCCOPY);
}

void drawBitmapScaled(CanvasObject* canvas, const BitmapObject* bitmap, const Rect& target) {
    if (!canvas || !bitmap || target.width() <= 0 || target.height() <= 0)
        return;
    Size size = bitmapSize(bitmap);
    win32::MemoryDc source;
    if (!source.get())
        return;
    win32::Selection selected(source.get(), bitmap->bitmap);
    // Halftone averages the source pixels each target pixel covers; it needs the brush
    // origin set again after the mode changes.
    int previousMode = SetStretchBltMode(canvas->dc, HALFTONE);
    SetBrushOrgEx(canvas->dc, 0, 0, nullptr);
    StretchBlt(canvas->dc, target.left, target.top, target.width(), target.height(), source.get(),
               0, 0, size.width, size.height, SRCCOPY);
    if (previousMode)
        SetStretchBltMode(canvas->dc, previousMode);
}

void drawLine(CanvasObject* canvas, Point from, Point to, Colour colour, int penWidth) {
    if (!canvas || penWidth < 1)
        return;
    win32::GdiObject pen(CreatePen(PS_SOLID, penWidth, win32::colourRef(colour)));
    if (!pen.get())
        return;
    // Declared after the pen, so it is destroyed before it: a pen must not be deleted while a DC
    // still uses it.
    win32::Selection selected(canvas->dc, pen.get());
    MoveToEx(canvas->dc, from.x, from.y, nullptr);
    // LineTo does not draw its end point: a one-pixel line from 0,0 to 10,0 covers columns 0 to 9.
    LineTo(canvas->dc, to.x, to.y);
}

void drawText(CanvasObject* canvas, FontObject* font, const std::string& text, Point at,
              Colour colour) {
    if (!canvas || !font || text.empty())
        return;
    std::wstring wide = wideFromUtf8(text);
    win32::Selection selected(canvas->dc, font->font);
    int previousMode = SetBkMode(canvas->dc, TRANSPARENT);
    COLORREF previousColour = SetTextColor(canvas->dc, win32::colourRef(colour));
    // An empty rectangle serves only as the anchor for the top-left corner; with DT_NOCLIP the
    // text runs on to the right and down from it.
    RECT r{at.x, at.y, at.x, at.y};
    DrawTextW(canvas->dc, wide.c_str(), static_cast<int>(wide.size()), &r,
              DT_LEFT | DT_TOP | DT_NOCLIP);
    // The canvas keeps its DC between calls, so the colour and background mode are put back for
    // whatever is drawn next.
    SetTextColor(canvas->dc, previousColour);
    SetBkMode(canvas->dc, previousMode);
}

void beginPaint(WindowHandle window) {
    HWND hwnd = win32::existingHwnd(window);
    // A second call during a paint does nothing, which keeps the stored PAINTSTRUCT matched to the
    // one EndPaint that will follow.
    if (!hwnd || paints().count(hwnd))
        return;
    Paint paint;
    paint.dc = BeginPaint(hwnd, &paint.ps);
    if (paint.dc)
        paints()[hwnd] = paint;
}

bool copyCanvasToWindow(WindowHandle window, const CanvasObject* canvas) {
    HWND hwnd = win32::existingHwnd(window);
    if (!hwnd || !canvas)
        return false;
    // During a paint the copy goes through the paint DC, which Windows clips to the area needing
    // repair. Outside one, a DC of the window is used and the canvas appears at once. Either way
    // the copy starts at 0,0 and is not scaled.
    if (HDC dc = win32::paintDc(window))
        return BitBlt(dc, 0, 0, canvas->width, canvas->height, canvas->dc, 0, 0, SRCCOPY) != 0;
    win32::WindowDc dc(hwnd);
    return dc.get() &&
           BitBlt(dc.get(), 0, 0, canvas->width, canvas->height, canvas->dc, 0, 0, SRCCOPY) != 0;
}

void endPaint(WindowHandle window) {
    // The lookup does not ask whether the window still exists, so the entry is removed even if the
    // window went away during the paint.
    auto it = paints().find(win32::hwndOf(window));
    if (it == paints().end())
        return;
    EndPaint(it->first, &it->second.ps);
    paints().erase(it);
}

std::vector<std::uint32_t> readWindowPixels(WindowHandle window, Size& size) {
    size = Size();
    HWND hwnd = win32::existingHwnd(window);
    RECT client{};
    if (!hwnd || !GetClientRect(hwnd, &client) || client.right < 1 || client.bottom < 1)
        return {};
    // A client rectangle starts at 0,0, so its right and bottom are the width and height.
    const int width = client.right, height = client.bottom;
    // What the window shows, its bar control included, read back through a top-down
    // 32-bit DIB section.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // The negative height puts the top row first, and 32-bit rows need no padding, so pixel x,y is
    // at index y * width + x: in a picture 3 wide, pixel 1,1 is at index 4.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    win32::GdiObject section(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    win32::MemoryDc memory;
    win32::WindowDc source(hwnd);
    if (!section.get() || !bits || !memory.get() || !source.get())
        return {};
    {
        win32::Selection selected(memory.get(), section.get());
        if (!BitBlt(memory.get(), 0, 0, width, height, source.get(), 0, 0, SRCCOPY))
            return {};
    }
    // GDI may still hold the copy in its batch; without the flush the bits could be read before
    // the pixels arrive.
    GdiFlush();
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    std::vector<std::uint32_t> out(pixels, pixels + static_cast<size_t>(width) * height);
    for (std::uint32_t& p : out)
        p &= 0xFFFFFFu;
    // Set only once the pixels are complete; the failure paths above leave the size at zero with
    // an empty vector.
    size = Size{width, height};
    return out;
}

}  // namespace platform
