#pragma once
// The splash window's fixed look and its decisions as plain functions: geometry, progress
// throttling and label, dots, hit test and cursor. The window calls these; so do the tests,
// since the off-screen display has neither a hit test nor cursors.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/window.h"

namespace Launcher::wnd {

inline constexpr const char* kClassName = "ZEVud.Idarovod";
inline constexpr const wchar_t* kIconFile = L"favicon.ico";
inline constexpr const wchar_t* kBackgroundFile = L"Launcher_bg.bmp";

inline constexpr int kInitialWidth = 416;
inline constexpr int kInitialHeight = 250;
// The DPI the fixed look is given for; the layout scales by the display's DPI over it.
inline constexpr int kBaseDpi = 96;

// The private messages: the worker's four, and the busy-animation switch, which reaches the
// window thread the same way so that the status text is only touched there.
inline constexpr unsigned kMsgProgress = 0x1401;
inline constexpr unsigned kMsgResult = 0x1402;
inline constexpr unsigned kMsgClose = 0x1403;
inline constexpr unsigned kMsgBackground = 0x1404;
inline constexpr unsigned kMsgBusyAnimation = 0x1405;

inline constexpr unsigned kBusyTimerId = 1;
inline constexpr unsigned kBusyTimerIntervalMs = 300;
inline constexpr std::uint64_t kProgressRepaintIntervalMs = 16;
inline constexpr int kProgressRange = 1000;

inline constexpr platform::Colour kBarBackground{65, 65, 65};
inline constexpr platform::Colour kBarColour{255, 67, 67};
inline constexpr platform::Colour kTextColour{255, 96, 96};
inline constexpr platform::Colour kCancelColour{255, 255, 255};
inline constexpr int kCancelPenWidth = 2;
inline constexpr const char* kFontFace = "arial";
inline constexpr int kFontPoints = 9;

struct BarRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const BarRect&) const = default;
};

// a * b / c rounded to the nearest integer (halves away from zero); -1 when c is 0.
int mulDiv(int a, int b, int c);
// The status font's em height in pixels for the display's vertical dots per inch.
int fontPixelHeight(int dpiY);
// A length of the fixed look at the display's DPI, rounded (itself at kBaseDpi or an
// unknown DPI).
int scaled(int length, int dpi);

// The Cancel mark: 10 by 10 at x width - 25, y 10 (each length scaled for the DPI; width
// is the window's width in pixels).
platform::Rect cancelRectFor(int width, int dpi = kBaseDpi);
// The bar: x 24, y height - 18, width width - 48, height 5 (each length scaled).
BarRect barRectFor(int width, int height, int dpi = kBaseDpi);
// The window's frame centred on the work area (integer division toward zero).
platform::Rect centredFrame(const platform::Rect& workArea, int width, int height);

// The progress value of a fraction: fraction times 1000 truncated (single precision); not a
// number counts as 0 and values beyond the int range are clamped.
int progressValue(float fraction);
// What the throttle remembers between updates.
struct ProgressThrottle {
    int lastShown = 0;
    std::uint64_t lastRepaintMs = 0;
};
// The value to show for `fraction` at `nowMs`, or nothing when the update is dropped: the
// value shown last, or a value from 1 to 999 within 16 ms of the last such repaint. Updates
// the throttle for the values it lets through.
std::optional<int> acceptProgress(float fraction, std::uint64_t nowMs, ProgressThrottle& state);
// A zero-width strip 8 high, 16 above the bar, at the x of the bar's moving end (lengths
// scaled).
platform::Rect progressLabelRect(const BarRect& bar, float fraction, int dpi = kBaseDpi);
// "NN%" of the progress value (whole per cent).
std::string progressLabel(int value);

// The dots band at the bottom of the window, 50 high (scaled).
platform::Rect dotsRect(int width, int height, int dpi = kBaseDpi);
// "", ".", "..", "..." and round again.
std::string nextDots(const std::string& text);

// Where a text line of `textWidth` starts when centred horizontally in `rect` and placed at
// its top (the status text is not vertically centred: it is not a single-line text).
platform::Point textOrigin(const platform::Rect& rect, int textWidth);

// The answer to a hit test whose default answer was `defaultResult` at the client point:
// the Cancel mark stays client area, the rest of the client area drags the window.
platform::MessageResult hitTestAt(platform::MessageResult defaultResult, platform::Point client,
                                  const platform::Rect& cancelRect);
// The hand over the Cancel mark, the arrow elsewhere.
platform::CursorShape cursorAt(platform::Point client, const platform::Rect& cancelRect);

// The 32 bits of a single-precision fraction as a message param, and back.
platform::MessageParam fractionParam(float fraction);
float fractionFromParam(platform::MessageParam param);

}  // namespace Launcher::wnd
