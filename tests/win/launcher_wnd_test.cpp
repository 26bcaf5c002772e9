/*
 * Drives a real splash window through its messages and checks the state, the pixels and the log
 * they leave behind. Creating the window also starts the update worker, so a test sets its steps
 * and faults first. Progress, timer ticks, clicks and results go through the window's queue and
 * take effect while the test pumps it; a direct call of the window procedure acts at once. A
 * result or a cancel ends in the window's destruction, after which window() is kNoWindow.
 */
#include "win/launcher_wnd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#ifndef _WIN32
#include "platform/posix/posix_only.h"
#endif
#include "tests/support/log_capture.h"
#include "tests/support/wine.h"
#include "tests/win/window_fixture.h"

namespace windowtest {
namespace {

using Launcher::MainProcess;
using platform::Rect;
namespace wnd = Launcher::wnd;

size_t count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// Computes the frame afresh instead of asking the window, so it holds only while the window stands
// centred on the work area.
platform::Point screenPointOf(const WindowDriver& d, platform::Point client) {
    Rect frame = wnd::centredFrame(platform::workArea(), d.width(), d.height());
    return {frame.left + client.x, frame.top + client.y};
}

// The message is sent straight to the window procedure because the answer is its return value,
// which a posted message would not give back. Hit tests carry screen coordinates, not client ones.
platform::MessageResult hitTestAtScreen(const WindowDriver& d, platform::Point screen) {
    return Launcher::CLauncherWnd::sharedWindowProc(d.window(), platform::kMessageHitTest, 0,
                                                    platform::pointData(screen));
}

using LauncherWndTest = WindowTest;

TEST_F(LauncherWndTest, WithoutPictureTheWindowKeepsItsInitialSize) {
    WindowDriver d;
    ASSERT_TRUE(d.createMainWindow(nullptr));
#ifndef _WIN32
    EXPECT_TRUE(platform::posix::windowsAreOffscreen());
#endif
    EXPECT_FALSE(d.hasBackground());
    EXPECT_EQ(d.width(), 416);
    EXPECT_EQ(d.height(), 250);
    EXPECT_EQ(d.cancelRect(), (Rect{391, 10, 401, 20}));
    EXPECT_EQ(d.barRect(), (wnd::BarRect{24, 232, 368, 5}));
    // The flag is set on the worker's thread, so the test has to wait for it instead of reading it
    // once.
    EXPECT_TRUE(d.pumpUntil([&] { return d.workerStarted.load(); }))
        << "creating the window starts the update worker";
}

TEST_F(LauncherWndTest, A600By300BackgroundGivesTheWindowItsSize) {
    writeSolidBitmap(launcherBackground(), 600, 300, 0x203040);
    WindowDriver d;
    ASSERT_TRUE(d.createMainWindow(nullptr));
    EXPECT_TRUE(d.hasBackground());
    EXPECT_EQ(d.width(), 600);
    EXPECT_EQ(d.height(), 300);
    EXPECT_EQ(d.barRect(), (wnd::BarRect{24, 282, 552, 5}));
    EXPECT_EQ(d.cancelRect().left, 575);
    EXPECT_EQ(d.cancelRect().top, 10);
    d.pump();
    platform::Size shown;
    platform::readWindowPixels(d.window(), shown);
    EXPECT_EQ(shown.width, 600);
    EXPECT_EQ(shown.height, 300);
}

// The steps follow each other with no pause, so after the first one the test uses only values the
// throttle lets through. A middle value such as 0.6 could be dropped, depending on how fast the
// test runs.
TEST_F(LauncherWndTest, ProgressMessagesFollowTheRules) {
    WindowDriver d;
    ASSERT_TRUE(d.createMainWindow(nullptr));
    struct Step {
        float fraction;
        const char* label;
        int position;
    } steps[] = {
        {0.5f, "50%", 500},
        {1.0f, "100%", 1000},  // never throttled, however soon it follows
        {1.2f, "120%", 1200},  // shown as it is; the bar clamps it
        {0.0f, "0%", 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.fraction);
        d.setProgress(s.fraction);
        d.pump();
        EXPECT_EQ(d.statusText(), s.label);
        EXPECT_EQ(d.progressPosition(), s.position);
        EXPECT_EQ(d.textRect(), wnd::progressLabelRect(d.barRect(), s.fraction));
    }
    // An identical value changes nothing, not even the text the dots left ("0%", "0%.", "").
    for (int tick = 0; tick < 2; ++tick)
        platform::postMessage(d.window(), platform::kMessageTimer, wnd::kBusyTimerId, 0);
    d.pump();
    ASSERT_EQ(d.statusText(), "");
    // Zero escapes the throttle but not the check for repeats, so the label "0%" is not put back.
    d.setProgress(0.0f);
    d.pump();
    EXPECT_EQ(d.statusText(), "");
}

// A worker that keeps posting progress (a package of many small files) must not keep the
// window from painting until it stops: a shown value is painted before the next message.
TEST_F(LauncherWndTest, ProgressIsPaintedWhileMoreProgressWaitsInTheQueue) {
    struct PaintingDriver : WindowDriver {
        std::vector<std::string> painted;  // the label of every paint
        ~PaintingDriver() override {
            // The worker is gone before this part of the object is.
            requestCancel();
            joinWorker();
        }
        void onPaint(platform::WindowHandle target) override {
            painted.push_back(statusText());
            WindowDriver::onPaint(target);
        }
    } d;
    ASSERT_TRUE(d.createMainWindow(nullptr));
    d.pump();
    // Drops the paints of the new window, so that the first entry belongs to the progress posted
    // below.
    d.painted.clear();
    for (int i = 0; i <= 50; ++i)
        d.setProgress(0.5f + 0.01f * static_cast<float>(i));  // 0.5 to 1.0, queued at once
    // If painting waited for an empty queue, the first label recorded would be 100%. Middle values
    // may be throttled, so only the first and the last label are certain.
    d.pump();
    ASSERT_FALSE(d.painted.empty());
    EXPECT_EQ(d.painted.front(), "50%") << "painted before the later values were handled";
    EXPECT_EQ(d.painted.back(), "100%");
}

// Ticks are posted by hand, which makes each one a single step with no waiting. The first tick
// also moves the text from above the bar to the band at the bottom, 50 pixels high.
TEST_F(LauncherWndTest, TheBusyTimerCyclesTheDots) {
    WindowDriver d;
    ASSERT_TRUE(d.createMainWindow(nullptr));
    d.setProgress(0.5f);
    d.pump();
    const char* expected[] = {"", ".", "..", "...", ""};  // "50%" is longer than 2
    for (const char* e : expected) {
        platform::postMessage(d.window(), platform::kMessageTimer, wnd::kBusyTimerId, 0);
        d.pump();
        EXPECT_EQ(d.statusText(), e);
        EXPECT_EQ(d.textRect(), (Rect{0, 200, 416, 250}));
    }
    platform::postMessage(d.window(), platform::kMessageTimer, 2, 0);
    d.pump();
    EXPECT_EQ(d.statusText(), "") << "only timer 1 drives the dots";
}

TEST_F(LauncherWndTest, BusyAnimationStartsAndStopsTheTimerOnTheWindowThread) {
    WindowDriver d;
    // Set before the window exists, as creating it starts the worker. The step then waits for a
    // cancel, because a returned result could close the window in the middle of the test.
    d.setStep(0, [](MainProcess& m) {
        m.setBusyAnimation(true);
        WindowDriver::waitFor([&m] { return m.cancelRequested(); });
        return Launcher::SUCCESS;
    });
    ASSERT_TRUE(d.createMainWindow(nullptr));
    EXPECT_TRUE(d.pumpUntil([&] { return d.statusText() == ".."; }))
        << "the 300 ms timer appends dots";
    d.setBusyAnimation(false);
    d.pump();
    EXPECT_EQ(d.statusText(), "");
    // Longer than two periods of 300 ms, so a timer still running would have added dots by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    d.pump();
    EXPECT_EQ(d.statusText(), "") << "a stopped timer sends nothing, even ticks already queued";
}

TEST_F(LauncherWndTest, ClickingTheXTwiceLogsTwiceAndCancelsOnce) {
    WindowDriver d;
    ASSERT_TRUE(d.createMainWindow(nullptr));
    testsupport::LogCapture log;
    platform::postMessage(d.window(), platform::kMessageLeftButtonDown, 0,
                          platform::pointData({100, 100}));
    d.pump();
    EXPECT_FALSE(d.cancelRequested()) << "outside the X a click does nothing";
    EXPECT_EQ(count(log.lines(), "Cancel Button Clicked"), 0u);

    // Both clicks are queued before any pumping, so the second is handled while the window still
    // exists. Each is logged, but only the first may ask for the close.
    for (int click = 0; click < 2; ++click)
        platform::postMessage(d.window(), platform::kMessageLeftButtonDown, 0,
                              platform::pointData({395, 15}));
    EXPECT_TRUE(d.pumpUntil([&] { return d.window() == platform::kNoWindow; }));
    EXPECT_EQ(count(log.lines(), "Cancel Button Clicked"), 2u);
    EXPECT_TRUE(d.cancelRequested());
    EXPECT_EQ(d.closeRequests, 1);
    EXPECT_TRUE(d.exitReported()) << "destroying the window reports the exit";
}

TEST_F(LauncherWndTest, ClosingBehavesLikeCancelAndDestroysAtOnce) {
    WindowDriver d;
    ASSERT_TRUE(d.createMainWindow(nullptr));
    // Kept because window() no longer gives the handle once the window is destroyed.
    platform::WindowHandle window = d.window();
    // What the system delivers for its close key combination.
    Launcher::CLauncherWnd::sharedWindowProc(window, platform::kMessageClose, 0, 0);
    EXPECT_EQ(d.window(), platform::kNoWindow) << "no wait for the posted close";
    EXPECT_FALSE(platform::windowExists(window));
    EXPECT_TRUE(d.cancelRequested());
    EXPECT_EQ(d.closeRequests, 1);
    EXPECT_TRUE(d.exitReported());
}

TEST_F(LauncherWndTest, HitTestDragsEverywhereButTheX) {
    WindowDriver d;
    ASSERT_TRUE(d.createMainWindow(nullptr));
    auto hit = [&](platform::Point client) { return hitTestAtScreen(d, screenPointOf(d, client)); };
    EXPECT_EQ(hit({395, 15}), platform::kHitClient);
    EXPECT_EQ(hit({391, 10}), platform::kHitClient);
    EXPECT_EQ(hit({401, 15}), platform::kHitCaption);
    EXPECT_EQ(hit({200, 120}), platform::kHitCaption);
    EXPECT_EQ(hit({30, 234}), platform::kHitCaption) << "the bar drags too";
}

// Goes through three states: the picture beside the launcher, one in the brand folder that
// replaces it and resizes the window, and a damaged one. The last must drop the picture but keep
// 500 by 200, not fall back to 416 by 250.
TEST_F(LauncherWndTest, ReloadWithoutPictureKeepsTheSizeOnTheWindowColour) {
    writeSolidBitmap(launcherBackground(), 600, 300, 0x203040);
    WindowDriver d;
    ASSERT_TRUE(d.createMainWindow(nullptr));
    ASSERT_TRUE(d.hasBackground());

    // A picture in the brand folder wins over the one beside the launcher.
    writeSolidBitmap(brandBackground(), 500, 200, 0x405060);
    d.backgroundChanged();
    d.pump();
    EXPECT_TRUE(d.hasBackground());
    EXPECT_EQ(d.width(), 500);
    EXPECT_EQ(d.height(), 200);
    EXPECT_EQ(d.barRect(), (wnd::BarRect{24, 182, 452, 5}));
    EXPECT_EQ(d.cancelRect().left, 475);

    removeBackgrounds();
    // The file begins with the letters of a bitmap's signature but has no valid header after them,
    // so looking at the first two bytes is not enough to reject it.
    testsupport::writeFile(brandBackground(), "BM not really a bitmap");
    d.backgroundChanged();
    d.pump();
    EXPECT_FALSE(d.hasBackground()) << "the earlier picture is freed";
    EXPECT_EQ(d.width(), 500);
    EXPECT_EQ(d.height(), 200);
    platform::invalidateWindow(d.window());
    platform::updateWindow(d.window());
    platform::Size size;
    std::vector<std::uint32_t> pixels = platform::readWindowPixels(d.window(), size);
    ASSERT_EQ(size.width, 500);
    // Row 100, column 250 is the middle of the window, clear of the bar at 182 and the X at 475.
    EXPECT_EQ(pixels[static_cast<size_t>(100) * 500 + 250], 0xFFFFFFu)
        << "painted in the window colour";
}

TEST_F(LauncherWndTest, NoWindowMeansTheStageReturnsAtOnceWithoutWorker) {
    platform::seam::injectFault({platform::seam::Call::createWindow, L""});
    WindowDriver d;
    EXPECT_EQ(d.runWindowStage(nullptr), 2);
    EXPECT_EQ(d.window(), platform::kNoWindow);
    // Gives a worker started by mistake time to set its flag; without the wait the check below
    // could pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(d.workerStarted.load());
}

// The worker's step makes its calls from another thread while the stage pumps messages. The stage
// returns 2 here, after a failed run and without a window alike, so the outcome has to be read
// from appRuns, the messages and the log.
TEST_F(LauncherWndTest, TheStageRunsTheWorkerAndDispatchesItsResult) {
    WindowDriver d;
    d.setStep(0, [](MainProcess& m) {
        m.setProgress(0.25f);
        m.setBusyAnimation(true);
        m.setBusyAnimation(false);
        m.backgroundChanged();
        return Launcher::SUCCESS;
    });
    testsupport::LogCapture log;
    EXPECT_EQ(d.runWindowStage(nullptr), 2);
    EXPECT_EQ(d.exitCode(), 2);
    EXPECT_EQ(d.window(), platform::kNoWindow);
    EXPECT_EQ(d.appRuns, 1) << "success starts the app loader";
    EXPECT_TRUE(d.messages.empty());
    EXPECT_TRUE(d.exitReported());
    EXPECT_TRUE(log.contains("setPatchResult SUCCESS"));
}

TEST_F(LauncherWndTest, AResultPostedIntoAFullQueueIsNotLost) {
    if (testsupport::underWine())
        GTEST_SKIP() << "Wine's message queues take any number of posts; Windows refuses "
                        "posts beyond 10,000 a queue";
    WindowDriver d;  // its worker waits for a Cancel, then posts USERCANCELED
    ASSERT_TRUE(d.createMainWindow(nullptr));
    // Progress floods the queue until the system refuses more.
    bool refused = false;
    // Nothing is pumped in this loop, so the posts pile up. The limit of a million ends it on a
    // system that never refuses.
    for (int i = 0; i < 1000000 && !refused; ++i)
        refused = !platform::postMessage(d.window(), wnd::kMsgProgress,
                                         wnd::fractionParam((i % 1000) / 1000.0f), 0);
    ASSERT_TRUE(refused) << "the queue never filled";
    testsupport::LogCapture log;
    // The queue has no room at this moment, so the result must be kept until it can be delivered.
    // It must also come before the worker's USERCANCELED: appRuns is 1 only if SUCCESS was
    // dispatched.
    d.postResult(Launcher::SUCCESS);
    d.requestCancel();  // so that the worker ends, posting behind the result
    // The deadline turns a lost result into a failed check instead of an endless loop.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (d.window() != platform::kNoWindow && std::chrono::steady_clock::now() < until)
        d.pump();
    EXPECT_EQ(d.window(), platform::kNoWindow) << "a result closed the window";
    EXPECT_EQ(d.appRuns, 1) << "the first result was dispatched";
    EXPECT_TRUE(log.contains("setPatchResult SUCCESS"));
}

TEST_F(LauncherWndTest, AFailedRunShowsTheFatalMessageAndCloses) {
    WindowDriver d;
    // Step 0 has to succeed at once for the run to reach the failure in step 3; left alone, the
    // driver's worker would wait for a cancel.
    d.setStep(0, [](MainProcess&) { return Launcher::SUCCESS; });
    d.setStep(3, [](MainProcess&) { return Launcher::FAIL_TO_DOWNLOAD; });
    testsupport::LogCapture log;
    EXPECT_EQ(d.runWindowStage(nullptr), 2);
    EXPECT_EQ(d.appRuns, 0);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0].first, L"Error");
    // Only the start of the text is compared, so whatever follows the result's name is left open.
    EXPECT_EQ(d.messages[0].second.rfind(L"Fatal error FAIL_TO_DOWNLOAD", 0), 0u);
    EXPECT_TRUE(log.contains("setPatchResult FAIL_TO_DOWNLOAD"));
}

TEST_F(LauncherWndTest, MessageBoxWithoutDisplayGoesToStandardError) {
#ifdef _WIN32
    GTEST_SKIP() << "a Windows session always has a desktop to show the message box on";
#endif
    WindowDriver d;
    ASSERT_TRUE(d.createMainWindow(nullptr));
    // Capturing starts after the window is made, so that nothing printed during its creation gets
    // into the exact comparison.
    testing::internal::CaptureStderr();
    d.showMessageBox(L"Error", L"Fatal error BLACKSWAN");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Fatal error BLACKSWAN\n");
}

}  // namespace
}  // namespace windowtest
