#include "win/launcher_wnd_rules.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Launcher::wnd {
namespace {

// Truncation toward zero that stays defined for every input.
int truncateToInt(double value) {
    if (value != value)
        return 0;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

// The value rounded to single precision. x87 code (32-bit x86) may keep a float product in
// a wider register, and truncating that gives 699 for 0.7f times 1000 where single
// precision gives 700; a store through a volatile float rounds it.
float singlePrecision(float value) {
    volatile float stored = value;
    return stored;
}

}  // namespace

int mulDiv(int a, int b, int c) {
    if (c == 0)
        return -1;
    long long product = static_cast<long long>(a) * b;
    bool negative = (product < 0) != (c < 0);
    long long magnitude = (std::llabs(product) + std::llabs(c) / 2) / std::llabs(c);
    long long result = negative ? -magnitude : magnitude;
    if (result > INT_MAX || result < INT_MIN)
        return -1;
    return static_cast<int>(result);
}

int fontPixelHeight(int dpiY) {
    return mulDiv(kFontPoints, dpiY, 72);
}

int scaled(int length, int dpi) {
    if (dpi <= 0 || dpi == kBaseDpi)
        return length;
    int out = mulDiv(length, dpi, kBaseDpi);
    return out < 0 && length >= 0 ? length : out;
}

platform::Rect cancelRectFor(int width, int dpi) {
    const int side = scaled(10, dpi);
    return platform::Rect{0, 0, side, side}.offset(width - scaled(25, dpi), scaled(10, dpi));
}

BarRect barRectFor(int width, int height, int dpi) {
    const int margin = scaled(24, dpi);
    return BarRect{margin, height - scaled(18, dpi), width - 2 * margin, scaled(5, dpi)};
}

platform::Rect centredFrame(const platform::Rect& workArea, int width, int height) {
    int x = (workArea.left + workArea.right - width) / 2;
    int y = (workArea.top + workArea.bottom - height) / 2;
    return platform::Rect{x, y, x + width, y + height};
}

int progressValue(float fraction) {
    return truncateToInt(singlePrecision(fraction * static_cast<float>(kProgressRange)));
}

std::optional<int> acceptProgress(float fraction, std::uint64_t nowMs, ProgressThrottle& state) {
    int value = progressValue(fraction);
    if (value == state.lastShown)
        return std::nullopt;
    if (value >= 1 && value < kProgressRange) {
        if (nowMs - state.lastRepaintMs < kProgressRepaintIntervalMs)
            return std::nullopt;
        state.lastRepaintMs = nowMs;
    }
    state.lastShown = value;
    return value;
}

platform::Rect progressLabelRect(const BarRect& bar, float fraction, int dpi) {
    float end = singlePrecision(static_cast<float>(bar.width) * fraction);
    int dx = truncateToInt(static_cast<double>(end) + static_cast<double>(scaled(24, dpi)));
    return platform::Rect{0, 0, 0, scaled(8, dpi)}.offset(dx, bar.y - scaled(16, dpi));
}

std::string progressLabel(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", value / 10);
    return text;
}

platform::Rect dotsRect(int width, int height, int dpi) {
    return platform::Rect{0, height - scaled(50, dpi), width, height};
}

std::string nextDots(const std::string& text) {
    return text.size() > 2 ? std::string() : text + ".";
}

platform::Point textOrigin(const platform::Rect& rect, int textWidth) {
    return platform::Point{(rect.left + rect.right - textWidth) / 2, rect.top};
}

platform::MessageResult hitTestAt(platform::MessageResult defaultResult, platform::Point client,
                                  const platform::Rect& cancelRect) {
    if (defaultResult != platform::kHitClient)
        return defaultResult;
    return cancelRect.contains(client) ? platform::kHitClient : platform::kHitCaption;
}

platform::CursorShape cursorAt(platform::Point client, const platform::Rect& cancelRect) {
    return cancelRect.contains(client) ? platform::CursorShape::hand : platform::CursorShape::arrow;
}

platform::MessageParam fractionParam(float fraction) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &fraction, sizeof bits);
    return bits;
}

float fractionFromParam(platform::MessageParam param) {
    auto bits = static_cast<std::uint32_t>(param);
    float fraction = 0;
    std::memcpy(&fraction, &bits, sizeof fraction);
    return fraction;
}

}  // namespace Launcher::wnd
