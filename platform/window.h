#pragma once
// The window system as the splash window uses it: one class registration with one window
// procedure, borderless top-level windows, messages posted from any thread, timers, an
// off-screen canvas copied to the window in one block, text, bitmaps, a progress bar control,
// cursors and message boxes. Windows are numbered handles (a handle of a destroyed window stays
// harmless); bitmaps, icons, fonts and canvases are opaque objects the caller frees with the
// matching call. Everything but the posting calls belongs to the thread that created the first
// window. Without a display the windows live on an off-screen display: they render and receive
// messages, but there is no hit test, no cursor and no message box (its text goes to the
// standard error stream).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

using WindowHandle = std::uint32_t;
inline constexpr WindowHandle kNoWindow = 0;
using ModuleInstance = const void*;

using MessageParam = std::uintptr_t;  // the first argument of a message
using MessageData = std::intptr_t;    // the second argument of a message
using MessageResult = std::intptr_t;

// Message numbers, with the values of the Windows messages they stand for.
enum WindowMessage : unsigned {
    kMessageDestroy = 0x0002,
    kMessagePaint = 0x000F,
    kMessageClose = 0x0010,
    kMessageEraseBackground = 0x0014,
    kMessageSetCursor = 0x0020,
    kMessageHitTest = 0x0084,
    kMessageTimer = 0x0113,           // param: the timer id
    kMessageLeftButtonDown = 0x0201,  // data: the client point
    kMessageDpiChanged = 0x02E0,      // param: the new DPI; data: the suggested frame
    kMessagePrivateFirst = 0x0400,    // programs number their own messages from here
};

// Answers to kMessageHitTest.
enum HitTestResult : MessageResult { kHitNowhere = 0, kHitClient = 1, kHitCaption = 2 };

struct Point {
    int x = 0;
    int y = 0;
};

struct Size {
    int width = 0;
    int height = 0;
};

// Left and top inside, right and bottom outside.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool contains(Point p) const {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    Rect offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    bool operator==(const Rect&) const = default;
};

struct Colour {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Colour&) const = default;
};

// A point in a message's data: signed 16-bit x in the low half, y above it.
inline MessageData pointData(Point p) {
    auto x = static_cast<std::uint16_t>(static_cast<std::int16_t>(p.x));
    auto y = static_cast<std::uint16_t>(static_cast<std::int16_t>(p.y));
    return static_cast<MessageData>(static_cast<std::uint32_t>(x) |
                                    (static_cast<std::uint32_t>(y) << 16));
}
inline Point pointFromData(MessageData data) {
    auto bits = static_cast<std::uint32_t>(data);
    return {static_cast<std::int16_t>(bits & 0xFFFFu), static_cast<std::int16_t>(bits >> 16)};
}

// The vertical DPI of a kMessageDpiChanged param (the high half; the low one is the
// horizontal DPI, the same on every display Windows supports).
inline int dpiFromParam(MessageParam param) {
    return static_cast<int>((param >> 16) & 0xFFFFu);
}
inline MessageParam dpiParam(int dpi) {
    auto d = static_cast<MessageParam>(static_cast<std::uint16_t>(dpi));
    return d | (d << 16);
}
// The frame a kMessageDpiChanged suggests: its data points at four 32-bit integers, left,
// top, right and bottom (the system's rectangle, laid out like Rect). Empty for null.
inline Rect suggestedFrameFromData(MessageData data) {
    Rect frame;
    if (data)
        std::memcpy(&frame, reinterpret_cast<const void*>(data), sizeof frame);
    return frame;
}
inline MessageData frameData(const Rect& frame) {
    return reinterpret_cast<MessageData>(&frame);
}

using WindowProcedure = MessageResult (*)(WindowHandle window, unsigned message, MessageParam param,
                                          MessageData data);

struct Message {
    WindowHandle window = kNoWindow;
    unsigned message = 0;
    MessageParam param = 0;
    MessageData data = 0;
};

struct IconObject;
// Loads an icon file (".ico" with bitmap images); null when it cannot be read.
IconObject* loadIconFile(const std::wstring& path);
void freeIcon(IconObject* icon);

// Registers a window class. The class keeps `icon` (may be null) for the rest of the process.
// False when the name is already registered or no window system can be started.
bool registerWindowClass(const std::string& name, WindowProcedure procedure, IconObject* icon);
// A hidden borderless window of a registered class; kNoWindow when none can be created.
WindowHandle createWindow(const std::string& className);
// Sends kMessageDestroy to the window's procedure, then destroys the window. Nothing for a
// window that does not exist.
void destroyWindow(WindowHandle window);
bool windowExists(WindowHandle window);
// What the system does with a message nobody handled: close destroys the window, the hit
// test answers the client area, paint validates, set-cursor shows the arrow.
MessageResult defaultWindowProcedure(WindowHandle window, unsigned message, MessageParam param,
                                     MessageData data);

// Queues a message for the window from any thread; false for kNoWindow, when the window
// system has not started or when the queue is full. Messages for a window that no longer
// exists are dropped.
bool postMessage(WindowHandle window, unsigned message, MessageParam param, MessageData data);
// The next message of the thread; waits for one. False when waiting failed.
bool getMessage(Message& out);
// The next message when one is queued; does not wait.
bool peekMessage(Message& out);
// Calls the procedure of the message's window.
void dispatchMessage(const Message& message);

// A progress bar control inside `parent`: smooth, range 0 to `range`, without edges and
// without visual styles: a one-pixel frame in `background` around the filled part in `bar`
// and the rest in `background`. It lies on top of the parent's picture and is destroyed
// with the parent; kNoWindow when it cannot be created.
WindowHandle createProgressBar(WindowHandle parent, int range, Colour bar, Colour background);
// Moves the bar to `frame` (the parent's client coordinates) without repainting it.
void placeProgressBar(WindowHandle bar, const Rect& frame);
// Queues the bar's new position from any thread; positions outside the range show as its
// nearer end. False when it cannot be queued; a bar that no longer exists drops it.
bool postProgressPosition(WindowHandle bar, int position);
// The filled width an inner bar `width` pixels wide shows at `position` of `range`.
inline int progressFillWidth(int width, int position, int range) {
    if (range <= 0 || position <= 0)
        return 0;
    if (position > range)
        position = range;
    return static_cast<int>(static_cast<long long>(width) * position / range);
}

// Timer `id` of the window sends kMessageTimer every intervalMs; setting it again restarts
// it. Killing removes it, including a timer message already queued.
bool setTimer(WindowHandle window, unsigned id, unsigned intervalMs);
void killTimer(WindowHandle window, unsigned id);

// The primary display's usable area (without task bars); its whole area when that is
// unknown.
Rect workArea();
// Shows the window with its client area at `frame` and marks it for painting.
void placeWindow(WindowHandle window, const Rect& frame);
void bringToForeground(WindowHandle window);
// Takes the window off the screen at once; it keeps receiving messages.
void hideWindow(WindowHandle window);
// Marks the whole window for painting; one kMessagePaint follows.
void invalidateWindow(WindowHandle window);
// Paints now (sends kMessagePaint) when the window is marked for painting.
void updateWindow(WindowHandle window);
Point screenToClient(WindowHandle window, Point screen);
// The mouse position in screen coordinates, as it was at the mouse event being handled
// (the last one taken from the queue).
Point cursorPosition();
// Vertical pixels per logical inch of the window's display (96 when unknown).
int displayDpiY(WindowHandle window);
// The DPI the window's layout is scaled for, 96 being one pixel per layout unit. Windows:
// the effective DPI of the window's monitor (the program is aware of each monitor's DPI,
// and kMessageDpiChanged tells of a change); POSIX: 96, SDL places windows in pixels.
int layoutDpi(WindowHandle window);

enum class CursorShape { arrow, hand };
void setCursor(CursorShape shape);
// The shape last set (the arrow before any), also where the display shows no cursor.
CursorShape currentCursor();

// The colour the system paints an empty window with.
Colour systemWindowColour();

struct BitmapObject;
// Loads a ".bmp" file; null when it is not a loadable bitmap.
BitmapObject* loadBitmapFile(const std::wstring& path);
void freeBitmap(BitmapObject* bitmap);
Size bitmapSize(const BitmapObject* bitmap);

struct FontObject;
// The font of the face (resolved through the system's font matching) with the given em
// height in pixels; null when none can be opened.
FontObject* createFont(const std::string& face, int pixelHeight);
void freeFont(FontObject* font);
// Width and height of a UTF-8 text line.
Size textSize(FontObject* font, const std::string& text);

// An off-screen picture to paint into; the window receives it in one copy.
struct CanvasObject;
CanvasObject* createCanvas(int width, int height);
void freeCanvas(CanvasObject* canvas);
void fillRect(CanvasObject* canvas, const Rect& rect, Colour colour);
void drawBitmap(CanvasObject* canvas, const BitmapObject* bitmap, Point at);
// The bitmap scaled to fill `target`, smoothed (each pixel a weighted mean of the source
// pixels around it, not the nearest one).
void drawBitmapScaled(CanvasObject* canvas, const BitmapObject* bitmap, const Rect& target);
// A solid line `penWidth` pixels wide from `from` to `to` (the system's pen: the ends may
// differ by a pixel between systems).
void drawLine(CanvasObject* canvas, Point from, Point to, Colour colour, int penWidth);
// One text line with its top left corner at `at`, on a transparent background, unclipped.
void drawText(CanvasObject* canvas, FontObject* font, const std::string& text, Point at,
              Colour colour);

// Painting a window: begin (the window no longer needs painting), copy canvases, end (the
// picture reaches the screen).
void beginPaint(WindowHandle window);
bool copyCanvasToWindow(WindowHandle window, const CanvasObject* canvas);
void endPaint(WindowHandle window);
// The window's current picture as 0xRRGGBB values, row by row; empty when there is none.
std::vector<std::uint32_t> readWindowPixels(WindowHandle window, Size& size);

// A modal message box with an OK button, owned by `owner` (may be kNoWindow).
void showMessageBox(WindowHandle owner, const std::wstring& caption, const std::wstring& text);

}  // namespace platform
