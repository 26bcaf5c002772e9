/*
 * Checks the splash window's calculations with plain numbers and no window: progress values and
 * labels, the layout at several sizes and DPIs, hit testing, and the packing of values into
 * message parameters. A fraction becomes a value in thousandths, which gives the label's text,
 * while the fraction itself places the label above the bar. Most expectations are exact pixels, so
 * a change of rounding or of a margin shows up here.
 */
#include "win/launcher_wnd_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace Launcher::wnd {
namespace {

using platform::Point;
using platform::Rect;

// One state runs through all the steps, so their order matters. The repeat at 2000 must leave the
// repaint time at 1000: 0.6 is dropped at 1015 and accepted at 1016, 16 ms after it. If 1.0 at
// 1018 moved that time, 0.7 at 1032 would be only 14 ms later and be dropped.
TEST(LauncherWndRules, ProgressThrottleDropsRepeatsAndFastMiddleValues) {
    struct Step {
        float fraction;
        std::uint64_t nowMs;
        std::optional<int> shown;
    } steps[] = {
        {0.0f, 1000, std::nullopt},  // the value shown before the first update is 0
        {0.5f, 1000, 500},
        {0.5f, 2000, std::nullopt},  // identical, however late
        {0.6f, 1010, std::nullopt},
        {0.6f, 1015, std::nullopt},  // 15 ms after the last repaint
        {0.6f, 1016, 600},
        {0.999f, 1017, std::nullopt},
        {1.0f, 1018, 1000},             // 1000 is never throttled ...
        {0.7f, 1032, 700},              // ... and does not move the repaint time (1016)
        {0.0f, 1033, 0},                // neither is 0
        {0.0004f, 1034, std::nullopt},  // truncates to 0 again
        {1.2f, 1035, 1200},
        {0.25f, 1051, 250},
    };
    ProgressThrottle state;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.fraction << " at " << s.nowMs);
        EXPECT_EQ(acceptProgress(s.fraction, s.nowMs, state), s.shown);
    }
}

// Both conversions truncate: 0.0109 gives 10.9, so 10, and the label divides by ten again, giving
// 1%. That is why 0.999 reads 99% and not 100%.
TEST(LauncherWndRules, ProgressValueAndLabel) {
    struct Case {
        float fraction;
        int value;
        const char* label;
    } cases[] = {
        {0.0f, 0, "0%"},        {0.0109f, 10, "1%"},      {0.5f, 500, "50%"},
        {0.999f, 999, "99%"},   {1.0f, 1000, "100%"},     {1.2f, 1200, "120%"},
        {-0.25f, -250, "-25%"}, {std::nanf(""), 0, "0%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        EXPECT_EQ(progressValue(c.fraction), c.value);
        EXPECT_EQ(progressLabel(progressValue(c.fraction)), c.label);
    }
    // Converting a float beyond the range of int is undefined in C++, so such values have to end
    // at the limits of int instead of being cast.
    EXPECT_EQ(progressValue(std::numeric_limits<float>::infinity()),
              std::numeric_limits<int>::max());
    EXPECT_EQ(progressValue(-1e30f), std::numeric_limits<int>::min());
}

// The label's rectangle has no width: left and right are both the x of the bar's end, 24 + 368 *
// 0.5 = 208 at half. The fraction is not clamped here, so 1.2 gives 465, beyond the bar's right
// end at 392.
TEST(LauncherWndRules, LabelSitsAboveTheBarsMovingEnd) {
    BarRect bar = barRectFor(416, 250);
    ASSERT_EQ(bar, (BarRect{24, 232, 368, 5}));
    struct Case {
        float fraction;
        int x;
    } cases[] = {{0.0f, 24}, {0.5f, 208}, {1.0f, 392}, {1.2f, 465}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        EXPECT_EQ(progressLabelRect(bar, c.fraction), (Rect{c.x, 216, c.x, 224}));
    }
    // Centred on the strip's x and starting at its top.
    EXPECT_EQ(textOrigin(Rect{208, 216, 208, 224}, 21).x, 197);
    // A text 21 wide starts at (208 + 208 - 21) / 2 = 197, with the half pixel dropped.
    EXPECT_EQ(textOrigin(Rect{208, 216, 208, 224}, 21).y, 216);
    EXPECT_EQ(textOrigin(dotsRect(416, 250), 10).x, 203);
}

TEST(LauncherWndRules, BarFillIsClampedToTheRange) {
    using platform::progressFillWidth;
    EXPECT_EQ(progressFillWidth(552, 0, 1000), 0);
    EXPECT_EQ(progressFillWidth(552, 500, 1000), 276);
    EXPECT_EQ(progressFillWidth(552, 1000, 1000), 552);
    EXPECT_EQ(progressFillWidth(552, 1200, 1000), 552);
    EXPECT_EQ(progressFillWidth(552, -5, 1000), 0);
}

// The text restarts once it is longer than two characters, whatever it holds. So "..." and "50%"
// both become empty, while a shorter text gets one more dot.
TEST(LauncherWndRules, DotsCycleAndTheirBand) {
    std::string text;
    const char* expected[] = {".", "..", "...", "", ".", ".."};
    for (const char* e : expected) {
        text = nextDots(text);
        EXPECT_EQ(text, e);
    }
    EXPECT_EQ(nextDots("50%"), "") << "a percentage gives way to the dots";
    EXPECT_EQ(dotsRect(416, 250), (Rect{0, 200, 416, 250}));
}

// The mark starts 25 from the right edge and is 10 wide. The bar keeps 24 free on both sides and
// starts 18 above the bottom: 600 - 48 = 552 and 300 - 18 = 282.
TEST(LauncherWndRules, GeometryOfA600By300Background) {
    EXPECT_EQ(cancelRectFor(600), (Rect{575, 10, 585, 20}));
    EXPECT_EQ(barRectFor(600, 300), (BarRect{24, 282, 552, 5}));
    EXPECT_EQ(cancelRectFor(416), (Rect{391, 10, 401, 20}));
}

// Each distance is scaled and rounded by itself, then taken from the scaled window size. At 144
// the mark's 25 becomes 37.5, so 38, and its left edge is 900 - 38 = 862.
TEST(LauncherWndRules, GeometryScalesWithTheDisplaysDpi) {
    struct Case {
        int dpi;
        Rect cancel;
        BarRect bar;
        Rect label;  // at half the bar
        Rect dots;
    } cases[] = {
        // 100%, or a DPI the system does not know: the fixed look as it is.
        {96, {575, 10, 585, 20}, {24, 282, 552, 5}, {300, 266, 300, 274}, {0, 250, 600, 300}},
        {0, {575, 10, 585, 20}, {24, 282, 552, 5}, {300, 266, 300, 274}, {0, 250, 600, 300}},
        // 125% and 150% of a window the caller has already scaled to 750 by 375 and 900 by 450;
        // halves round away from zero.
        {120, {719, 13, 732, 26}, {30, 352, 690, 6}, {375, 332, 375, 342}, {0, 312, 750, 375}},
        {144, {862, 15, 877, 30}, {36, 423, 828, 8}, {450, 399, 450, 411}, {0, 375, 900, 450}},
        {192, {1150, 20, 1170, 40}, {48, 564, 1104, 10}, {600, 532, 600, 548}, {0, 500, 1200, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        const int width = scaled(600, c.dpi), height = scaled(300, c.dpi);
        EXPECT_EQ(cancelRectFor(width, c.dpi), c.cancel);
        EXPECT_EQ(barRectFor(width, height, c.dpi), c.bar);
        EXPECT_EQ(progressLabelRect(c.bar, 0.5f, c.dpi), c.label);
        EXPECT_EQ(dotsRect(width, height, c.dpi), c.dots);
    }
    EXPECT_EQ(scaled(2, 144), 3) << "the Cancel mark's pen";
    EXPECT_EQ(scaled(416, 144), 624);
}

// The second area tells two formulas apart: (-1919 + 0 - 416) / 2 truncates to -1167, while the
// left edge plus half the spare width would give -1168.
TEST(LauncherWndRules, WindowIsCentredOnTheWorkArea) {
    EXPECT_EQ(centredFrame(Rect{0, 0, 1920, 1040}, 600, 300), (Rect{660, 370, 1260, 670}));
    // A work area left of the origin: division truncates toward zero.
    EXPECT_EQ(centredFrame(Rect{-1919, 0, 0, 1081}, 416, 250), (Rect{-1167, 415, -751, 665}));
}

// The height is 9 * dpi / 72, rounded to the nearest pixel. mulDiv rounds halves away from zero,
// so -12.5 becomes -13, and it answers -1 for a divisor of zero.
TEST(LauncherWndRules, FontHeightFollowsTheDisplaysDpi) {
    EXPECT_EQ(fontPixelHeight(96), 12);
    EXPECT_EQ(fontPixelHeight(72), 9);
    EXPECT_EQ(fontPixelHeight(100), 13);  // 12.5 rounds up
    EXPECT_EQ(fontPixelHeight(144), 18);
    EXPECT_EQ(mulDiv(-9, 100, 72), -13);
    EXPECT_EQ(mulDiv(1, 2, 0), -1);
}

// The mark's right and bottom edges are outside it: (400, 19) still hits, (401, 15) and (395, 20)
// do not. The caption answer is what lets the system drag the window.
TEST(LauncherWndRules, TheCancelMarkIsClientAreaAndEverythingElseDrags) {
    const Rect cancel = cancelRectFor(416);
    struct Case {
        Point client;
        platform::MessageResult hit;
        platform::CursorShape cursor;
    } cases[] = {
        {{391, 10}, platform::kHitClient, platform::CursorShape::hand},
        {{400, 19}, platform::kHitClient, platform::CursorShape::hand},
        {{395, 15}, platform::kHitClient, platform::CursorShape::hand},
        {{401, 15}, platform::kHitCaption, platform::CursorShape::arrow},
        {{395, 20}, platform::kHitCaption, platform::CursorShape::arrow},
        {{390, 15}, platform::kHitCaption, platform::CursorShape::arrow},
        {{10, 200}, platform::kHitCaption, platform::CursorShape::arrow},
        {{-5, -5}, platform::kHitCaption, platform::CursorShape::arrow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.client.x << "," << c.client.y);
        EXPECT_EQ(hitTestAt(platform::kHitClient, c.client, cancel), c.hit);
        EXPECT_EQ(cursorAt(c.client, cancel), c.cursor);
    }
    // Answers other than the client area pass through.
    EXPECT_EQ(hitTestAt(platform::kHitNowhere, {395, 15}, cancel), platform::kHitNowhere);
}

TEST(LauncherWndRules, PointsLeftOfThePrimaryDisplayKeepTheirSign) {
    // A window on a display left of the primary one has negative screen coordinates.
    const Point origin{-1500, -40};
    const Point screenPoints[] = {{-1105, -25}, {-1, -1}, {-32768, 32767}, {0, 0}};
    for (Point screen : screenPoints) {
        Point back = platform::pointFromData(platform::pointData(screen));
        EXPECT_EQ(back.x, screen.x);
        EXPECT_EQ(back.y, screen.y);
    }
    // Relative to the window's origin this point is -1105 + 1500 = 395 and -25 + 40 = 15, inside
    // the mark. A lost sign would put it far outside.
    Point xMark = platform::pointFromData(platform::pointData({-1105, -25}));
    Point client{xMark.x - origin.x, xMark.y - origin.y};
    EXPECT_EQ(hitTestAt(platform::kHitClient, client, cancelRectFor(416)), platform::kHitClient);
    EXPECT_EQ(cursorAt(client, cancelRectFor(416)), platform::CursorShape::hand);
}

// The bytes are compared because == would take -0.0 and 0.0 for the same value.
TEST(LauncherWndRules, FractionTravelsAsItsBits) {
    for (float f : {0.0f, -0.0f, 0.5f, 0.999f, 1.2f, 3.4e38f}) {
        float back = fractionFromParam(fractionParam(f));
        EXPECT_EQ(std::memcmp(&back, &f, sizeof f), 0) << f;
    }
    EXPECT_EQ(fractionParam(1.0f), 0x3F800000u);
}

}  // namespace
}  // namespace Launcher::wnd
