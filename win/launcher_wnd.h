#pragma once
// The splash window: background picture, progress bar with its percentage, busy dots and the
// Cancel mark. It belongs to the window thread, which runs its message loop; other threads
// reach it only through the posting operations (setProgress, postResult, closeWindow,
// backgroundChanged, setBusyAnimation). The concrete driver derives from MainProcess and from
// this class and forwards the driver's window operations to it; everything the window asks
// of the run (cancel, the worker, the result dispatch, the exit) goes through the driver.
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "driver/main_process.h"
#include "core/result_codes.h"
#include "platform/window.h"
#include "util/owner.h"
#include "win/launcher_wnd_rules.h"

namespace Launcher {

class CLauncherWnd {
public:
    using MessageResult = platform::MessageResult;
    using MessageParam = platform::MessageParam;
    using MessageData = platform::MessageData;

    // Registers the object; `driver` must outlive it.
    explicit CLauncherWnd(MainProcess& driver);
    CLauncherWnd(const CLauncherWnd&) = delete;
    CLauncherWnd& operator=(const CLauncherWnd&) = delete;

    // Virtual operations in slot order.
    virtual ~CLauncherWnd();
    virtual MessageResult windowProc(unsigned message, MessageParam wParam, MessageData lParam);
    virtual MessageResult onTimer(MessageParam wParam, MessageData lParam);
    virtual MessageResult onLButtonDown(MessageParam wParam, MessageData lParam);
    virtual MessageResult onNcHitTest(MessageParam wParam, MessageData lParam);
    virtual void onDestroy();
    // Paints the whole window into an off-screen canvas and copies it to `target` in one go.
    virtual void onPaint(platform::WindowHandle target);
    virtual void onCreate();

    // The window stage: register the class (once per process), create the window (its
    // creation starts the update worker), run the message loop until the window is gone.
    // Returns 2; at once when no window can be created.
    int runWindowStage(platform::ModuleInstance instance);
    // The stage without its loop: true when the window exists afterwards.
    bool createMainWindow(platform::ModuleInstance instance);
    // Runs the message loop until the window is gone; returns exitCode.
    int runMessageLoop();
    // Dispatches the messages already queued, without waiting.
    void dispatchPendingMessages();

    // The driver's window operations. Any thread; they only post a message.
    void setProgress(float fraction);
    void postResult(RESULT_CODE code);
    void closeWindow();
    void backgroundChanged();
    void setBusyAnimation(bool on);
    // A modal message box owned by the window (no owner before it exists). Window thread.
    void showMessageBox(const wchar_t* caption, const wchar_t* text);

    // State of the window, for the window thread.
    platform::WindowHandle window() const { return window_.load(); }
    int exitCode() const { return exitCode_; }
    int width() const { return width_; }
    int height() const { return height_; }
    bool hasBackground() const { return static_cast<bool>(background_); }
    const std::string& statusText() const { return statusText_; }
    const platform::Rect& textRect() const { return textRect_; }
    const platform::Rect& cancelRect() const { return cancelRect_; }
    const wnd::BarRect& barRect() const { return barRect_; }
    int progressPosition() const { return progressPosition_; }
    // The DPI the layout is scaled for (wnd::kBaseDpi before the window exists).
    int dpi() const { return dpi_; }

    // The one window procedure of the class: hands the message to the object whose window
    // it is, or to the system's default handling.
    static MessageResult sharedWindowProc(platform::WindowHandle window, unsigned message,
                                          MessageParam wParam, MessageData lParam);

protected:
    using BitmapOwner = _Util::_TSmartPtrEX<platform::BitmapObject>;
    using FontOwner = _Util::_TSmartPtrEX<platform::FontObject>;

    // Loads "Launcher_bg.bmp" (brand folder first, then beside the launcher); true when a
    // picture with a size is held, whose size, scaled for the DPI, the window then takes.
    bool loadBackground();
    // width and height: the picture's size (or the initial one) scaled for the DPI.
    void applyScale();
    // Places the Cancel mark and the bar for the current size and shows the window centred
    // on the work area, or with its top left corner at that of `frame` when one is given.
    void layout(const platform::Rect* frame = nullptr);
    // The window moved to a display of another DPI (or the display's DPI changed): scale
    // the layout and the font for `dpi` and move to the frame the system suggests.
    void onDpiChanged(int dpi, const platform::Rect& suggested);
    void updateProgress(float fraction);
    void switchBusyAnimation(bool on);

    MainProcess& driver_;
    platform::ModuleInstance instance_ = nullptr;
    std::atomic<platform::WindowHandle> window_{platform::kNoWindow};
    int exitCode_ = 0;

    int width_ = wnd::kInitialWidth;
    int height_ = wnd::kInitialHeight;
    // The size before scaling: the picture's, or the initial one without a picture.
    platform::Size baseSize_{wnd::kInitialWidth, wnd::kInitialHeight};
    int dpi_ = wnd::kBaseDpi;
    // The fraction the status text shows; negative while it shows the dots or nothing.
    float labelFraction_ = -1.0f;
    BitmapOwner background_{nullptr, &platform::freeBitmap};
    FontOwner font_{nullptr, &platform::freeFont};
    std::string statusText_;
    platform::Rect textRect_;
    platform::Rect cancelRect_{0, 0, 10, 10};
    wnd::BarRect barRect_;
    // The bar control inside the window; none when it could not be created.
    platform::WindowHandle progressBar_ = platform::kNoWindow;
    // The position last posted to the bar.
    int progressPosition_ = 0;
    wnd::ProgressThrottle throttle_;

private:
    // Posts to the window. A message that must arrive and that the system's queue refuses
    // (it is full) waits in the backlog, and so does every one after it, to keep their
    // order; progress is dropped instead, a later value replaces it anyway.
    void post(unsigned message, MessageParam wParam, bool mustArrive);
    // Hands the backlog to the window procedure; window thread.
    void dispatchBacklog();
    void dispatch(const platform::Message& message);

    bool stageEntered_ = false;
    std::mutex backlogMutex_;
    std::deque<std::pair<unsigned, MessageParam>> backlog_;
};

}  // namespace Launcher
