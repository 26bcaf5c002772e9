// The window layer on its own, the way the splash window uses it: a borderless window with a
// picture copied from a canvas, the progress bar control over it, posted messages, timers.
// Read back from the window, so that on Windows it checks what GDI and the common controls
// really show.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/window.h"

namespace {

using platform::Colour;
using platform::Rect;
using platform::WindowHandle;

constexpr int kWidth = 300;
constexpr int kHeight = 120;
// Three different components, so a mix-up of red and blue would show in the pixels read back.
constexpr Colour kPicture{0x18, 0x30, 0x60};
constexpr Colour kBar{255, 67, 67};
constexpr Colour kBarBack{65, 65, 65};
// One pixel on each side is frame, which leaves 250 by 3 pixels for the filling. With a range of
// 1000, four steps of the position make one pixel.
constexpr Rect kBarFrame{24, kHeight - 18, kWidth - 24, kHeight - 13};  // 252 by 5
constexpr unsigned kPrivate = 0x1401;
constexpr unsigned kTimer = 7;

// Packs a colour as 0xRRGGBB, the form the pixels read back from the window are compared in; the
// picture's colour becomes 0x183060.
std::uint32_t rgb(Colour c) {
    return (static_cast<std::uint32_t>(c.r) << 16) | (c.g << 8) | c.b;
}

// What the window's procedure saw; the window thread only.
struct Seen {
    int timerTicks = 0;
    std::vector<platform::MessageParam> privateParams;
};
// Global because the window procedure is a plain function without access to the test object. SetUp
// resets it, so no test sees the messages of an earlier one.
Seen seen;

platform::MessageResult procedure(WindowHandle window, unsigned message,
                                  platform::MessageParam param, platform::MessageData data) {
    switch (message) {
        case platform::kMessagePaint: {
            // The begin and end calls enclose the drawing even when no canvas could be made. On
            // Windows they also mark the area as painted; without them the paint message would
            // keep coming back.
            platform::beginPaint(window);
            if (platform::CanvasObject* canvas = platform::createCanvas(kWidth, kHeight)) {
                platform::fillRect(canvas, {0, 0, kWidth, kHeight}, kPicture);
                platform::copyCanvasToWindow(window, canvas);
                platform::freeCanvas(canvas);
            }
            platform::endPaint(window);
            return 0;
        }
        // A nonzero answer says that the background is taken care of, so nothing is erased before
        // the picture covers the whole client area.
        case platform::kMessageEraseBackground:
            return 1;
        case platform::kMessageTimer:
            if (param == kTimer)
                ++seen.timerTicks;
            return 0;
        case kPrivate:
            seen.privateParams.push_back(param);
            return 0;
        default:
            return platform::defaultWindowProcedure(window, message, param, data);
    }
}

// Handles the messages of the calling thread for at least `span`. Each round empties the queue and
// then sleeps briefly, and the loop tests the time at its end, so even a span of zero gets one
// full round. The window procedure runs inside the dispatch call, which is why `seen` needs no
// lock.
void pumpFor(std::chrono::milliseconds span) {
    auto until = std::chrono::steady_clock::now() + span;
    platform::Message message;
    do {
        while (platform::peekMessage(message))
            platform::dispatchMessage(message);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
}

class WindowLayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Where windows need a display (POSIX), never one on a developer's screen.
        std::wstring driver = L"offscreen";
        // Set before the first window call, because SDL reads the variable when it starts its
        // video part.
        platform::setEnv(L"SDL_VIDEODRIVER", &driver);
        ASSERT_TRUE(platform::registerWindowClass("WindowLayerTest", &procedure, nullptr));
    }

    void SetUp() override {
        // Reset before the window exists, since creating and showing it can already send messages
        // to the procedure.
        seen = Seen();
        window = platform::createWindow("WindowLayerTest");
        ASSERT_NE(window, platform::kNoWindow);
        bar = platform::createProgressBar(window, 1000, kBar, kBarBack);
        ASSERT_NE(bar, platform::kNoWindow);
        platform::placeProgressBar(bar, kBarFrame);
        Rect area = platform::workArea();
        // Centres the window in the work area: with edges at 0 and 1920, x is (1920 - 300) / 2 =
        // 810.
        int x = (area.left + area.right - kWidth) / 2, y = (area.top + area.bottom - kHeight) / 2;
        platform::placeWindow(window, {x, y, x + kWidth, y + kHeight});
        platform::bringToForeground(window);
        platform::updateWindow(window);
    }
    // Also runs after the test that destroys the window itself, so destroyWindow then gets a
    // handle whose window is gone.
    void TearDown() override { platform::destroyWindow(window); }

    // The window as shown, once the queued messages have been handled.
    std::vector<std::uint32_t> shown(platform::Size& size) {
        pumpFor(std::chrono::milliseconds(200));
        return platform::readWindowPixels(window, size);
    }

    WindowHandle window = platform::kNoWindow;
    WindowHandle bar = platform::kNoWindow;
};

TEST_F(WindowLayerTest, TheBarShowsItsColoursOverThePictureAndClampsItsPosition) {
    // Position 500 of 1000 fills half of the 250 pixels. 1200 lies past the end and must look the
    // same as 1000.
    struct Case {
        int position;
        int filledInside;  // of the 250 pixels inside the bar's frame
    } cases[] = {{500, 125}, {0, 0}, {1200, 250}, {1000, 250}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        // The position is only posted here; it takes effect while shown() pumps the queue, before
        // the pixels are read.
        ASSERT_TRUE(platform::postProgressPosition(bar, c.position));
        platform::invalidateWindow(window);
        platform::Size size;
        std::vector<std::uint32_t> pixels = shown(size);
        ASSERT_EQ(size.width, kWidth) << "the client area is the whole window: no frame";
        ASSERT_EQ(size.height, kHeight);
        // The pixels are stored row by row from the top. The index uses kWidth, which holds only
        // once the size has been checked above.
        auto at = [&](int x, int y) { return pixels.at(static_cast<size_t>(y) * kWidth + x); };
        const int top = kBarFrame.top, inside = kBarFrame.left + 1;
        // A one-pixel frame in the background colour, no edge, nothing outside the frame.
        EXPECT_EQ(at(kBarFrame.left, top + 2), rgb(kBarBack));
        EXPECT_EQ(at(kBarFrame.right - 1, top + 2), rgb(kBarBack));
        EXPECT_EQ(at(100, top), rgb(kBarBack));
        EXPECT_EQ(at(100, kBarFrame.bottom - 1), rgb(kBarBack));
        EXPECT_EQ(at(kBarFrame.left - 1, top + 2), rgb(kPicture));
        EXPECT_EQ(at(kBarFrame.right, top + 2), rgb(kPicture));
        EXPECT_EQ(at(100, top - 1), rgb(kPicture));
        EXPECT_EQ(at(100, kBarFrame.bottom), rgb(kPicture));
        EXPECT_EQ(at(150, 50), rgb(kPicture));
        // Checks the first and the last filled column, in the top and bottom inner rows. At
        // position 500 these are columns 25 and 149, and column 150 must already show the
        // background.
        if (c.filledInside > 0) {
            EXPECT_EQ(at(inside, top + 1), rgb(kBar));
            EXPECT_EQ(at(inside + c.filledInside - 1, top + 3), rgb(kBar));
        }
        // A full bar has no empty column inside; the next pixel would belong to the frame.
        if (c.filledInside < 250) {
            EXPECT_EQ(at(inside + c.filledInside, top + 2), rgb(kBarBack));
        }
    }
}

TEST_F(WindowLayerTest, PostedMessagesCarryTheirParamAndStoppedTimersSendNothing) {
    float fraction = 0.25f;
    std::uint32_t bits = 0;
    // Carries the bits of a float through an integer parameter; they must arrive unchanged, not
    // converted to a number such as 0.
    std::memcpy(&bits, &fraction, sizeof bits);
    // Posted from another thread, which has ended before the window's thread pumps. The message
    // therefore has to wait in the queue and be handled on the window's thread.
    std::thread other([&] { EXPECT_TRUE(platform::postMessage(window, kPrivate, bits, 0)); });
    other.join();
    ASSERT_TRUE(platform::setTimer(window, kTimer, 20));
    pumpFor(std::chrono::milliseconds(300));
    ASSERT_EQ(seen.privateParams.size(), 1u);
    EXPECT_EQ(seen.privateParams[0], bits);
    // About 15 ticks fit into the 300 ms; asking for more than two leaves room for a slow machine.
    EXPECT_GT(seen.timerTicks, 2);

    // Ticks already due when the timer is killed are dropped too.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    platform::killTimer(window, kTimer);
    // Read after the timer is killed, with nothing dispatched since the last pump, so a leftover
    // tick would raise the count during the next one.
    int ticks = seen.timerTicks;
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(seen.timerTicks, ticks);

    EXPECT_FALSE(platform::postMessage(platform::kNoWindow, kPrivate, 1, 0));
}

TEST_F(WindowLayerTest, DestroyingTheWindowTakesItsBarAlong) {
    platform::destroyWindow(window);
    EXPECT_FALSE(platform::windowExists(window));
    EXPECT_FALSE(platform::windowExists(bar));
    // The results of both posts are left open; what counts is that nothing reaches the procedure
    // afterwards.
    platform::postMessage(window, kPrivate, 1, 0);
    platform::postProgressPosition(bar, 10);
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(seen.privateParams.empty()) << "posts to a destroyed window are dropped";
}

}  // namespace
