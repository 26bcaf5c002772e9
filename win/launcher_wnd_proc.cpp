// The splash window's message table and handlers.
#include "core/log.h"
#include "platform/system.h"
#include "win/launcher_wnd.h"

namespace Launcher {

platform::MessageResult CLauncherWnd::windowProc(unsigned message, MessageParam wParam,
                                                 MessageData lParam) {
    const platform::WindowHandle self = window_.load();
    switch (message) {
        case platform::kMessageSetCursor: {
            platform::Point client = platform::screenToClient(self, platform::cursorPosition());
            platform::setCursor(wnd::cursorAt(client, cancelRect_));
            return 1;
        }
        case platform::kMessageDestroy:
            onDestroy();
            break;
        case platform::kMessagePaint:
            platform::beginPaint(self);
            onPaint(self);
            platform::endPaint(self);
            return 0;
        case platform::kMessageClose:
            // Closing is a Cancel; the default handling then destroys the window at once.
            if (!driver_.cancelRequested()) {
                driver_.requestCancel();
                driver_.closeWindow();
            }
            break;
        case platform::kMessageEraseBackground:
            return 1;
        case platform::kMessageHitTest:
            return onNcHitTest(wParam, lParam);
        case platform::kMessageTimer:
            return onTimer(wParam, lParam);
        case platform::kMessageLeftButtonDown:
            return onLButtonDown(wParam, lParam);
        case platform::kMessageDpiChanged:
            onDpiChanged(platform::dpiFromParam(wParam), platform::suggestedFrameFromData(lParam));
            return 0;
        case wnd::kMsgProgress:
            updateProgress(wnd::fractionFromParam(wParam));
            break;
        case wnd::kMsgResult:
            driver_.onWorkerResult(static_cast<RESULT_CODE>(static_cast<std::int32_t>(wParam)));
            break;
        case wnd::kMsgClose:
            if (self != platform::kNoWindow)
                platform::destroyWindow(self);
            break;
        case wnd::kMsgBackground:
            if (loadBackground())
                layout();
            break;
        case wnd::kMsgBusyAnimation:
            switchBusyAnimation(wParam != 0);
            break;
        default:
            break;
    }
    return platform::defaultWindowProcedure(self, message, wParam, lParam);
}

platform::MessageResult CLauncherWnd::onTimer(MessageParam wParam, MessageData) {
    if (wParam == wnd::kBusyTimerId) {
        textRect_ = wnd::dotsRect(width_, height_, dpi_);
        statusText_ = wnd::nextDots(statusText_);
        labelFraction_ = -1.0f;
        platform::invalidateWindow(window_.load());
    }
    return 0;
}

platform::MessageResult CLauncherWnd::onLButtonDown(MessageParam, MessageData lParam) {
    if (cancelRect_.contains(platform::pointFromData(lParam))) {
        logMessage("Cancel Button Clicked");
        if (!driver_.cancelRequested()) {
            driver_.requestCancel();
            driver_.closeWindow();
        }
    }
    return 0;
}

platform::MessageResult CLauncherWnd::onNcHitTest(MessageParam wParam, MessageData lParam) {
    const platform::WindowHandle self = window_.load();
    MessageResult r =
        platform::defaultWindowProcedure(self, platform::kMessageHitTest, wParam, lParam);
    if (r != platform::kHitClient)
        return r;
    platform::Point client = platform::screenToClient(self, platform::pointFromData(lParam));
    return wnd::hitTestAt(r, client, cancelRect_);
}

void CLauncherWnd::onDestroy() {
    // Off the screen before anything waits: a window that no longer answers must not stay.
    platform::hideWindow(window_.load());
    // Cancels the transfers, reports the exit and waits for the worker and the reporter;
    // the driver does that once per run.
    driver_.onWindowDestroy();
    platform::killTimer(window_.load(), wnd::kBusyTimerId);
    progressBar_ = platform::kNoWindow;  // destroyed with the window
    window_.store(platform::kNoWindow);
}

void CLauncherWnd::onCreate() {
    // The worker starts first: its first requests go out while this thread loads the picture
    // and the font. What it posts waits in the queue until this returns.
    driver_.startWorker();
    dpi_ = platform::layoutDpi(window_.load());
    applyScale();
    loadBackground();
    progressBar_ = platform::createProgressBar(window_.load(), wnd::kProgressRange, wnd::kBarColour,
                                               wnd::kBarBackground);
    progressPosition_ = 0;
    font_.reset(platform::createFont(wnd::kFontFace,
                                     wnd::fontPixelHeight(platform::displayDpiY(window_.load()))));
    layout();
    platform::bringToForeground(window_.load());
}

void CLauncherWnd::updateProgress(float fraction) {
    std::optional<int> value = wnd::acceptProgress(fraction, platform::tickCountMs(), throttle_);
    if (!value)
        return;
    if (progressBar_ != platform::kNoWindow) {
        progressPosition_ = *value;
        platform::postProgressPosition(progressBar_, *value);
    }
    textRect_ = wnd::progressLabelRect(barRect_, fraction, dpi_);
    statusText_ = wnd::progressLabel(*value);
    labelFraction_ = fraction;
    // Painted now, not when the queue runs dry: while a package of many small files is
    // unpacked, progress messages keep coming, and a paint that waits for them never comes
    // (the throttle above keeps this to one paint in 16 ms).
    platform::invalidateWindow(window_.load());
    platform::updateWindow(window_.load());
}

void CLauncherWnd::onDpiChanged(int dpi, const platform::Rect& suggested) {
    const platform::WindowHandle self = window_.load();
    if (self == platform::kNoWindow || dpi <= 0)
        return;
    dpi_ = dpi;
    applyScale();
    font_.reset(platform::createFont(wnd::kFontFace, wnd::fontPixelHeight(dpi_)));
    layout(suggested.width() > 0 ? &suggested : nullptr);
    if (labelFraction_ >= 0.0f)
        textRect_ = wnd::progressLabelRect(barRect_, labelFraction_, dpi_);
    else if (!statusText_.empty())
        textRect_ = wnd::dotsRect(width_, height_, dpi_);
    platform::invalidateWindow(self);
}

void CLauncherWnd::switchBusyAnimation(bool on) {
    statusText_.clear();
    labelFraction_ = -1.0f;
    if (on)
        platform::setTimer(window_.load(), wnd::kBusyTimerId, wnd::kBusyTimerIntervalMs);
    else
        platform::killTimer(window_.load(), wnd::kBusyTimerId);
}

}  // namespace Launcher
