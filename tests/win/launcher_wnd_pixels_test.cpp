#include <gtest/gtest.h>

#include <filesystem>

#include "tests/win/window_fixture.h"
#include "win/launcher_wnd.h"

namespace windowtest {
namespace {

constexpr std::uint32_t kBackground = 0x183060;
constexpr std::uint32_t kBar = 0xFF4343;
constexpr std::uint32_t kBarBack = 0x414141;
constexpr std::uint32_t kWhite = 0xFFFFFF;

struct Frame {
    std::vector<std::uint32_t> pixels;
    platform::Size size;
    std::uint32_t at(int x, int y) const {
        // Rows lie top to bottom without padding. An index past the end throws, but an x beyond
        // the width silently reads from the next row.
        return pixels.at(static_cast<size_t>(y) * size.width + static_cast<size_t>(x));
    }
    // Right and bottom are excluded, so the two label halves below, 270 to 300 and 300 to 330,
    // share no column.
    int countIn(const platform::Rect& r, const std::function<bool(std::uint32_t)>& match) const {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                n += match(at(x, y)) ? 1 : 0;
        return n;
    }
};

using LauncherWndPixelsTest = WindowTest;

TEST_F(LauncherWndPixelsTest, FrameShowsBackgroundBarXAndLabel) {
    writeSolidBitmap(launcherBackground(), 600, 300, kBackground);
    WindowDriver d;
    ASSERT_TRUE(d.createMainWindow(nullptr));
    d.setProgress(0.5f);
    d.pump();
    ASSERT_EQ(d.statusText(), "50%");
    platform::updateWindow(d.window());

    Frame f;
    f.pixels = platform::readWindowPixels(d.window(), f.size);
    ASSERT_EQ(f.size.width, 600);
    ASSERT_EQ(f.size.height, 300);
    std::filesystem::path png = std::filesystem::current_path() / "launcher_wnd_frame.png";
    EXPECT_TRUE(writePng(png, f.pixels, f.size.width, f.size.height)) << png;

    // The bar at (24, 282), 552 by 5: half of its inside (550 by 3 within a one-pixel frame
    // of the background colour) filled.
    EXPECT_EQ(f.at(24, 282), kBarBack);
    EXPECT_EQ(f.at(24, 284), kBarBack);
    EXPECT_EQ(f.at(100, 286), kBarBack);
    EXPECT_EQ(f.at(25, 283), kBar);
    // Half of the 550 inner columns is 275, which covers x 25 to 299; 300 is the first column left
    // unfilled.
    EXPECT_EQ(f.at(299, 285), kBar);
    EXPECT_EQ(f.at(300, 284), kBarBack);
    EXPECT_EQ(f.at(575, 284), kBarBack);
    EXPECT_EQ(f.at(576, 284), kBackground);
    EXPECT_EQ(f.at(23, 284), kBackground);
    EXPECT_EQ(f.at(100, 281), kBackground);
    EXPECT_EQ(f.at(100, 287), kBackground);

    // The X at (575, 10): both diagonals in white, nothing between them.
    for (int i = 1; i < 10; ++i) {
        // The loop leaves out both ends of the strokes; at i = 5 the two diagonals meet in (580,
        // 15).
        EXPECT_EQ(f.at(575 + i, 10 + i), kWhite) << i;
        EXPECT_EQ(f.at(585 - i, 10 + i), kWhite) << i;
    }
    EXPECT_EQ(f.at(580, 12), kBackground);
    EXPECT_EQ(f.at(577, 15), kBackground);

    // "50%" centred on x 300 above the bar, in the status colour (anti-aliased).
    platform::Rect label{270, 262, 330, 282};
    int reddish = f.countIn(label, [](std::uint32_t c) {
        int r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
        return r > 200 && g < 140 && b < 140;
    });
    EXPECT_GT(reddish, 15);
    int leftHalf =
        f.countIn({270, 262, 300, 282}, [](std::uint32_t c) { return c != kBackground; });
    int rightHalf =
        f.countIn({300, 262, 330, 282}, [](std::uint32_t c) { return c != kBackground; });
    EXPECT_GT(leftHalf, 10);
    EXPECT_GT(rightHalf, 10);
    EXPECT_EQ(f.countIn({0, 40, 600, 262}, [](std::uint32_t c) { return c != kBackground; }), 0)
        << "nothing else is drawn";
}

// At 150% the window, the picture (scaled), the bar and the Cancel mark are 1.5 times their
// size, and a move to a display of another DPI scales them again. (A picture of 400 by 200:
// the window stays within the test display.)
TEST_F(LauncherWndPixelsTest, LayoutFollowsTheDisplaysDpi) {
    writeSolidBitmap(launcherBackground(), 400, 200, kBackground);
    platform::seam::setLayoutDpi(144);
    WindowDriver d;
    ASSERT_TRUE(d.createMainWindow(nullptr));
    d.setProgress(0.5f);
    d.pump();
    platform::updateWindow(d.window());

    Frame f;
    f.pixels = platform::readWindowPixels(d.window(), f.size);
    ASSERT_EQ(f.size.width, 600);
    ASSERT_EQ(f.size.height, 300);
    EXPECT_EQ(d.barRect(), (Launcher::wnd::BarRect{36, 273, 528, 8}));
    // The bar's frame and its filled half, the picture scaled to the window's edges.
    EXPECT_EQ(f.at(36, 276), kBarBack);
    EXPECT_EQ(f.at(37, 276), kBar);
    EXPECT_EQ(f.at(298, 276), kBar);
    EXPECT_EQ(f.at(350, 276), kBarBack);
    EXPECT_EQ(f.at(35, 276), kBackground);
    EXPECT_EQ(f.at(599, 299), kBackground);
    EXPECT_EQ(f.at(0, 0), kBackground);
    // The X, 15 by 15 at (562, 15), drawn with a pen of 3.
    EXPECT_EQ(d.cancelRect(), (platform::Rect{562, 15, 577, 30}));
    for (int i = 2; i < 14; ++i) {
        EXPECT_EQ(f.at(562 + i, 15 + i), kWhite) << i;
        EXPECT_EQ(f.at(577 - i, 15 + i), kWhite) << i;
    }
    EXPECT_EQ(f.at(569, 17), kBackground);

    // Moved to a display at 100%: the system suggests a frame; the window takes its corner
    // and its own size.
    const platform::Rect suggested{100, 80, 500, 280};
    d.windowProc(platform::kMessageDpiChanged, platform::dpiParam(96),
                 platform::frameData(suggested));
    d.pump();
    platform::updateWindow(d.window());
    f.pixels = platform::readWindowPixels(d.window(), f.size);
    EXPECT_EQ(d.dpi(), 96);
    ASSERT_EQ(f.size.width, 400);
    ASSERT_EQ(f.size.height, 200);
    EXPECT_EQ(d.barRect(), (Launcher::wnd::BarRect{24, 182, 352, 5}));
    EXPECT_EQ(d.cancelRect(), (platform::Rect{375, 10, 385, 20}));
    EXPECT_EQ(d.textRect(), (platform::Rect{200, 166, 200, 174})) << "the label follows the bar";
    EXPECT_EQ(f.at(25, 183), kBar);
}

}  // namespace
}  // namespace windowtest
