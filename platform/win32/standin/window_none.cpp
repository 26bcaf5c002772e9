// Stand-in for the window system while the Win32 window is not part of the build: no window
// can be created, so the program reports that it cannot show one. Replaced by win32/window*.cpp.
#include <windows.h>

#include "platform/os.h"
#include "platform/window.h"

namespace platform {

// Null is the ordinary "could not load" answer, so freeIcon below has nothing to release.
IconObject* loadIconFile(const std::wstring&) {
    return nullptr;
}

void freeIcon(IconObject*) {}

bool registerWindowClass(const std::string&, WindowProcedure, IconObject*) {
    return false;
}

// Fails just as registerWindowClass does, so a caller that checks either result stops before it
// needs a message loop.
WindowHandle os::createWindow(const std::string&) {
    return kNoWindow;
}

void destroyWindow(WindowHandle) {}

bool windowExists(WindowHandle) {
    return false;
}

MessageResult defaultWindowProcedure(WindowHandle, unsigned, MessageParam, MessageData) {
    return 0;
}

bool postMessage(WindowHandle, unsigned, MessageParam, MessageData) {
    return false;
}

// False is also what the end of the queue looks like: a loop that runs while this returns true
// ends at once instead of waiting for messages that cannot come.
bool getMessage(Message&) {
    return false;
}

bool peekMessage(Message&) {
    return false;
}

void dispatchMessage(const Message&) {}

bool setTimer(WindowHandle, unsigned, unsigned) {
    return false;
}

void killTimer(WindowHandle, unsigned) {}

// A fixed area with a real width and height, so that layout arithmetic does not start from an
// empty rectangle.
Rect workArea() {
    return Rect{0, 0, 1024, 768};
}

void placeWindow(WindowHandle, const Rect&) {}

void bringToForeground(WindowHandle) {}

void invalidateWindow(WindowHandle) {}

void updateWindow(WindowHandle) {}

Point screenToClient(WindowHandle, Point) {
    return Point{};
}

Point cursorPosition() {
    return Point{};
}

// 96 DPI is the Windows value for 100% scaling, so sizes derived from it stay unscaled.
int displayDpiY(WindowHandle) {
    return 96;
}

int os::layoutDpi(WindowHandle) {
    return 96;
}

void setCursor(CursorShape) {}

Colour systemWindowColour() {
    return Colour{0xFF, 0xFF, 0xFF};
}

BitmapObject* loadBitmapFile(const std::wstring&) {
    return nullptr;
}

void freeBitmap(BitmapObject*) {}

Size bitmapSize(const BitmapObject*) {
    return Size{};
}

FontObject* createFont(const std::string&, int) {
    return nullptr;
}

void freeFont(FontObject*) {}

Size textSize(FontObject*, const std::string&) {
    return Size{};
}

// With no canvas, font or bitmap ever handed out here, the drawing functions below can ignore
// their arguments.
CanvasObject* createCanvas(int, int) {
    return nullptr;
}

void freeCanvas(CanvasObject*) {}

void fillRect(CanvasObject*, const Rect&, Colour) {}

void drawBitmap(CanvasObject*, const BitmapObject*, Point) {}
void drawBitmapScaled(CanvasObject*, const BitmapObject*, const Rect&) {}

void drawLine(CanvasObject*, Point, Point, Colour, int) {}

void drawText(CanvasObject*, FontObject*, const std::string&, Point, Colour) {}

void beginPaint(WindowHandle) {}

bool copyCanvasToWindow(WindowHandle, const CanvasObject*) {
    return false;
}

void endPaint(WindowHandle) {}

// The size is cleared along with the empty result, so the two agree whatever the caller passed in.
std::vector<std::uint32_t> readWindowPixels(WindowHandle, Size& size) {
    size = Size{};
    return {};
}

// The one function here with a visible effect, since an error must still reach the user. The box
// has no owner because no window exists.
void showMessageBox(WindowHandle, const std::wstring& caption, const std::wstring& text) {
    MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace platform
