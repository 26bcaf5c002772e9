/*
 * Runs the launcher's main window and turns calls such as setProgress and postResult into messages
 * posted to it. The shared window procedure finds the object behind a window handle in a
 * process-wide registry and passes the message on. Messages that must arrive wait in a backlog
 * when the queue refuses them, and the message loop delivers them later in order. The window has
 * to be created before the loop runs, because the loop ends at once without one.
 */
#include "win/launcher_wnd.h"

#include <mutex>
#include <unordered_set>

#include "config/storage_layout.h"

namespace Launcher {
namespace {

// Every window object of the process; the shared window procedure looks the target up here.
struct Registry {
    std::mutex mutex;
    std::unordered_set<CLauncherWnd*> objects;
};

Registry& registry() {
    static Registry r;
    return r;
}

bool registerClassOnce() {
    // The static initializer registers the class once per process and keeps the result for later
    // calls. Without an icon file the class gets a null icon.
    static const bool registered = [] {
        std::wstring iconPath = findFile(wnd::kIconFile, 0);
        platform::IconObject* icon = iconPath.empty() ? nullptr : platform::loadIconFile(iconPath);
        return platform::registerWindowClass(wnd::kClassName, &CLauncherWnd::sharedWindowProc,
                                             icon);
    }();
    return registered;
}

}  // namespace

CLauncherWnd::CLauncherWnd(MainProcess& driver) : driver_(driver) {
    std::lock_guard lock(registry().mutex);
    registry().objects.insert(this);
}

CLauncherWnd::~CLauncherWnd() {
    {
        // Held only for the removal: destroying the window can run sharedWindowProc, which locks
        // the same mutex.
        std::lock_guard lock(registry().mutex);
        registry().objects.erase(this);
    }
    // Without its object the window only gets the default handling: the driver parts of the
    // object are already gone.
    if (platform::WindowHandle w = window_.exchange(platform::kNoWindow))
        platform::destroyWindow(w);
}

platform::MessageResult CLauncherWnd::sharedWindowProc(platform::WindowHandle window,
                                                       unsigned message, MessageParam wParam,
                                                       MessageData lParam) {
    CLauncherWnd* target = nullptr;
    // Objects without a window hold kNoWindow too, so this handle would match one of them by
    // mistake.
    if (window != platform::kNoWindow) {
        std::lock_guard lock(registry().mutex);
        for (CLauncherWnd* object : registry().objects) {
            if (object->window_.load() == window) {
                target = object;
                break;
            }
        }
    }
    // The registry lock is released by now, so a handler that triggers further window messages can
    // re-enter this procedure.
    if (target)
        return target->windowProc(message, wParam, lParam);
    // Messages sent while createWindow still runs also end here, because window_ is stored only
    // after it returns.
    return platform::defaultWindowProcedure(window, message, wParam, lParam);
}

bool CLauncherWnd::createMainWindow(platform::ModuleInstance instance) {
    // Done on the first call only; a later call just tries again to create a window that does not
    // exist.
    if (!stageEntered_) {
        stageEntered_ = true;
        instance_ = instance;
        registerClassOnce();
    }
    if (window_.load() == platform::kNoWindow) {
        platform::WindowHandle created = platform::createWindow(wnd::kClassName);
        if (created != platform::kNoWindow) {
            window_.store(created);
            // Called after the handle is stored, so it can already use window_.
            onCreate();
        }
    }
    return window_.load() != platform::kNoWindow;
}

int CLauncherWnd::runMessageLoop() {
    platform::Message message;
    // The handle is tested before getMessage, so the loop ends instead of waiting once the window
    // is gone.
    while (window_.load() != platform::kNoWindow && platform::getMessage(message))
        dispatch(message);
    return exitCode_;
}

void CLauncherWnd::dispatchPendingMessages() {
    platform::Message message;
    while (window_.load() != platform::kNoWindow && platform::peekMessage(message))
        dispatch(message);
    dispatchBacklog();
}

void CLauncherWnd::dispatch(const platform::Message& message) {
    platform::dispatchMessage(message);
    // The backlog only fills while the queue is full, so a message follows soon to get here.
    dispatchBacklog();
}

void CLauncherWnd::dispatchBacklog() {
    std::deque<std::pair<unsigned, MessageParam>> waiting;
    {
        std::lock_guard lock(backlogMutex_);
        // Emptied in one step so the lock is free during dispatch; a handler that posts a
        // must-arrive message takes it again.
        waiting.swap(backlog_);
    }
    for (const auto& [message, wParam] : waiting) {
        // Read anew for each message, since the previous handler may have closed the window; the
        // rest is dropped then.
        const platform::WindowHandle self = window_.load();
        if (self == platform::kNoWindow)
            return;
        platform::dispatchMessage(platform::Message{self, message, wParam, 0});
    }
}

int CLauncherWnd::runWindowStage(platform::ModuleInstance instance) {
    createMainWindow(instance);
    // Set after creation, so it replaces whatever onCreate stored. The result stays 2 unless the
    // code changes during the loop, and is 2 when no window could be created.
    exitCode_ = 2;
    return runMessageLoop();
}

void CLauncherWnd::post(unsigned message, MessageParam wParam, bool mustArrive) {
    const platform::WindowHandle target = window_.load();
    if (!mustArrive) {
        platform::postMessage(target, message, wParam, 0);
        return;
    }
    // Held across the backlog test and the post, so concurrent must-arrive messages keep one
    // order.
    std::lock_guard lock(backlogMutex_);
    if (target == platform::kNoWindow)
        return;  // nothing would receive it
    // While older messages wait, a new one joins them at the end; posted directly, it would
    // overtake them.
    if (!backlog_.empty() || !platform::postMessage(target, message, wParam, 0))
        backlog_.emplace_back(message, wParam);
}

void CLauncherWnd::setProgress(float fraction) {
    // May be lost when the queue refuses it, unlike the messages posted by the methods below.
    post(wnd::kMsgProgress, wnd::fractionParam(fraction), false);
}

void CLauncherWnd::postResult(RESULT_CODE code) {
    // Going through 32 unsigned bits keeps a code of -1 as 0xFFFFFFFF instead of sign-extending it
    // into a wider parameter.
    post(wnd::kMsgResult, static_cast<std::uint32_t>(code), true);
}

void CLauncherWnd::closeWindow() {
    post(wnd::kMsgClose, 0, true);
}

void CLauncherWnd::backgroundChanged() {
    post(wnd::kMsgBackground, 0, true);
}

void CLauncherWnd::setBusyAnimation(bool on) {
    post(wnd::kMsgBusyAnimation, on ? 1 : 0, true);
}

void CLauncherWnd::showMessageBox(const wchar_t* caption, const wchar_t* text) {
    // Shown straight from the calling thread, not posted; null texts become empty ones.
    platform::showMessageBox(window_.load(), caption ? caption : L"", text ? text : L"");
}

}  // namespace Launcher
