// Windows, messages and timers on SDL2. SDL user events carry the posted messages (the
// message number, its param and its data) and the timer ticks; window events, mouse events
// and the hit-test callback become the matching window messages.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "platform/env.h"
#include "platform/os.h"
#include "platform/posix/posix_only.h"
#include "platform/posix/window_sdl.h"
#include "platform/text.h"
#include "platform/window.h"

namespace platform {
namespace {

// Runs windows on SDL2 behind integer handles, which are SDL's own window ids. A class is
// registered first, which also starts the video; createWindow then makes hidden windows of that
// class and placeWindow sizes and shows them. Posted messages, timer ticks and SDL's own events
// share SDL's event queue: getMessage or peekMessage takes one out, translate turns it into a
// Message, and dispatchMessage hands it to the procedure of the window's class. The state sits in
// one unlocked Video object, so postMessage and timerTick, which may run on other threads, touch
// nothing but the atomic event types.
constexpr int kDefaultDpi = 96;

// IconObject is defined in window_icon.cpp, so the deletion goes through freeIcon, which sees the
// full type.
struct IconRelease {
    void operator()(IconObject* icon) const { freeIcon(icon); }
};

// A registered class owns its icon for as long as it is registered (the rest of the process).
struct WindowClass {
    // Not null in a registered class: registerWindowClass refuses a null procedure, so callers
    // invoke it unchecked.
    WindowProcedure procedure = nullptr;
    std::unique_ptr<IconObject, IconRelease> icon;
};

// windowClass points into Video::classes. That stays valid because a std::map does not move its
// elements and no class is ever erased or replaced here.
struct WindowState {
    SDL_Window* sdl = nullptr;
    const WindowClass* windowClass = nullptr;
    // needsPaint says the picture is stale; paintQueued says a posted paint message is still on
    // its way. They differ when updateWindow paints ahead of the queue.
    bool needsPaint = false;
    bool paintQueued = false;
    // Set while destroyWindow runs, so that a nested call for the same window does nothing.
    bool destroying = false;
};

struct Timer {
    WindowHandle window = kNoWindow;
    unsigned id = 0;
    SDL_TimerID sdlTimer = 0;
};

struct Video {
    // Set on the first start, whatever its outcome; a failed start is not tried again.
    bool attempted = false;
    bool started = false;
    bool offscreen = false;
    std::map<std::string, WindowClass> classes;
    std::map<WindowHandle, WindowState> windows;
    std::map<std::uint32_t, Timer> timers;  // by the key the tick carries
    // Each setTimer call takes a new key, so a late tick of a replaced timer cannot pass for a
    // tick of its successor.
    std::uint32_t nextTimerKey = 1;
    SDL_Cursor* arrow = nullptr;
    SDL_Cursor* hand = nullptr;
};

Video& video() {
    static Video v;
    return v;
}

// Registered event types; 0 until the video has started. Other threads read them to post.
std::atomic<Uint32> postedEventType{0};
std::atomic<Uint32> timerEventType{0};

// The pointer holds until the window is erased. A window procedure may destroy its window, so look
// the state up again after calling one.
WindowState* stateOf(WindowHandle window) {
    auto it = video().windows.find(window);
    return it == video().windows.end() ? nullptr : &it->second;
}

// SDL passes the point relative to the window, but the procedure expects screen coordinates. With
// the window at (100, 50), the point (10, 5) is sent as (110, 55). A caption answer lets SDL drag
// the window.
SDL_HitTestResult hitTest(SDL_Window* sdlWindow, const SDL_Point* area, void*) {
    WindowHandle window = SDL_GetWindowID(sdlWindow);
    WindowState* state = stateOf(window);
    if (!state || !area)
        return SDL_HITTEST_NORMAL;
    int x = 0, y = 0;
    SDL_GetWindowPosition(sdlWindow, &x, &y);
    MessageResult r = state->windowClass->procedure(window, kMessageHitTest, 0,
                                                    pointData({x + area->x, y + area->y}));
    return r == kHitCaption ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
}

// Runs on SDL's timer thread, so it queues the key and leaves the lookup to translate. Returning
// the interval makes SDL repeat the timer; 0 would stop it.
Uint32 timerTick(Uint32 interval, void* key) {
    SDL_Event e;
    SDL_zero(e);
    e.type = timerEventType.load();
    e.user.data1 = key;
    SDL_PushEvent(&e);
    return interval;
}

// Ticks already queued stay in SDL's queue; with their map entry gone, translate drops them.
void killTimersOf(WindowHandle window) {
    auto& timers = video().timers;
    for (auto it = timers.begin(); it != timers.end();) {
        if (it->second.window == window) {
            SDL_RemoveTimer(it->second.sdlTimer);
            it = timers.erase(it);
        } else {
            ++it;
        }
    }
}

// The window message an SDL event stands for; false for events no window handles.
bool translate(const SDL_Event& e, Message& out) {
    // Clears what an earlier event left, since most branches below fill only some of the fields.
    out = Message();
    if (e.type == postedEventType.load()) {
        // Undoes the packing done by postMessage; the casts there and here must stay in step.
        out.window = e.user.windowID;
        out.message = static_cast<unsigned>(e.user.code);
        out.param = reinterpret_cast<MessageParam>(e.user.data1);
        out.data = reinterpret_cast<MessageData>(e.user.data2);
    } else if (e.type == timerEventType.load()) {
        auto key = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(e.user.data1));
        auto it = video().timers.find(key);
        if (it == video().timers.end())
            return false;  // killed after this tick was queued
        out.window = it->second.window;
        out.message = kMessageTimer;
        out.param = it->second.id;
    } else if (e.type == SDL_WINDOWEVENT) {
        out.window = e.window.windowID;
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
            out.message = kMessageClose;
        } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
            // Without this flag dispatchMessage would take the paint message for one already
            // served and drop it.
            if (WindowState* state = stateOf(out.window))
                state->needsPaint = true;
            out.message = kMessagePaint;
        } else {
            return false;
        }
    } else if (e.type == SDL_MOUSEMOTION) {
        out.window = e.motion.windowID;
        out.message = kMessageSetCursor;
        out.param = out.window;
        out.data = kHitClient;
    } else if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT) {
        out.window = e.button.windowID;
        out.message = kMessageLeftButtonDown;
        // Client coordinates, unlike the hit test, which gets screen coordinates.
        out.data = pointData({e.button.x, e.button.y});
    } else if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_F4 &&
               (e.key.keysym.mod & KMOD_ALT) != 0) {
        out.window = e.key.windowID;
        out.message = kMessageClose;
    } else {
        return false;
    }
    // Events can outlive their window; those for a destroyed or unknown window end here.
    return stateOf(out.window) != nullptr;
}

}  // namespace

namespace sdl {

// The first call decides for the whole process; later calls return the same result.
bool startVideo() {
    Video& v = video();
    if (v.attempted)
        return v.started;
    v.attempted = true;
    // Otherwise SDL would turn an interrupt signal into a quit event, which translate ignores, and
    // the process would not end on Ctrl+C.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The click that gives the window the focus is then delivered as a click too.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // The window paints one small picture now and then: a plain framebuffer does, without
    // loading a GPU driver.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    const Uint32 systems = SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS;
    if (SDL_InitSubSystem(systems) != 0) {
        // No display: the off-screen one renders and delivers messages all the same.
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
        if (SDL_InitSubSystem(systems) != 0)
            return false;
    }
    // Reserves two consecutive numbers and returns the first: if that is 32768, posted messages
    // use 32768 and ticks 32769.
    Uint32 first = SDL_RegisterEvents(2);
    if (first == static_cast<Uint32>(-1))
        return false;
    // From this store on postMessage accepts messages; before it, the type 0 makes it return
    // false.
    postedEventType.store(first);
    timerEventType.store(first + 1);
    const char* driver = SDL_GetCurrentVideoDriver();
    v.offscreen =
        driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
    v.started = true;
    return true;
}

bool videoStarted() {
    return video().started;
}

SDL_Window* sdlWindow(WindowHandle window) {
    WindowState* state = stateOf(window);
    return state ? state->sdl : nullptr;
}

// A paint handler has to reach this call, or updateWindow will paint again each time it is asked.
void markPainted(WindowHandle window) {
    if (WindowState* state = stateOf(window))
        state->needsPaint = false;
}

}  // namespace sdl

// Takes ownership of the icon in every case, freeing it at once on failure. A name already in use
// is refused, which keeps the class that existing windows point to unchanged.
bool registerWindowClass(const std::string& name, WindowProcedure procedure, IconObject* icon) {
    if (!procedure || !sdl::startVideo() || video().classes.count(name)) {
        freeIcon(icon);
        return false;
    }
    video().classes[name] = WindowClass{procedure, std::unique_ptr<IconObject, IconRelease>(icon)};
    return true;
}

// The window starts hidden, borderless and 1 by 1 pixel; placeWindow gives it its real frame and
// shows it.
WindowHandle os::createWindow(const std::string& className) {
    auto cls = video().classes.find(className);
    if (!sdl::videoStarted() || cls == video().classes.end())
        return kNoWindow;
    SDL_Window* sdlWindow = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                             1, 1, SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
    if (!sdlWindow)
        return kNoWindow;
    WindowHandle window = SDL_GetWindowID(sdlWindow);
    if (window == kNoWindow) {
        SDL_DestroyWindow(sdlWindow);
        return kNoWindow;
    }
    if (cls->second.icon)
        SDL_SetWindowIcon(sdlWindow, sdl::iconSurface(cls->second.icon.get()));
    // Not every display has one (the off-screen display has none).
    SDL_SetWindowHitTest(sdlWindow, &hitTest, nullptr);
    // From here on the handle is known to stateOf. The paint and destroy flags keep their false
    // defaults.
    video().windows[window] = WindowState{sdlWindow, &cls->second};
    return window;
}

// The procedure gets kMessageDestroy while the SDL window and its state still exist, so it can
// still use the handle. Timers go first, so that no tick reaches a window being torn down.
void destroyWindow(WindowHandle window) {
    WindowState* state = stateOf(window);
    if (!state || state->destroying)
        return;
    state->destroying = true;
    killTimersOf(window);
    state->windowClass->procedure(window, kMessageDestroy, 0, 0);
    // The entry is still there: a nested destroyWindow for this handle returned at the flag, and
    // nothing else erases windows.
    state = stateOf(window);
    SDL_DestroyWindow(state->sdl);
    video().windows.erase(window);
}

bool windowExists(WindowHandle window) {
    return stateOf(window) != nullptr;
}

// Closing destroys the window. An unhandled paint counts as done although nothing is drawn, so the
// window does not stay marked as stale.
MessageResult defaultWindowProcedure(WindowHandle window, unsigned message, MessageParam,
                                     MessageData) {
    switch (message) {
        case kMessageClose:
            destroyWindow(window);
            return 0;
        case kMessageHitTest:
            return kHitClient;
        case kMessagePaint:
            sdl::markPainted(window);
            return 0;
        case kMessageSetCursor:
            setCursor(CursorShape::arrow);
            return 0;
        default:
            return 0;
    }
}

// Does not check the window: a message for one that is gone is queued and later dropped by
// translate. Param and data travel as bare values, so whatever they point to must live until the
// message is handled.
bool postMessage(WindowHandle window, unsigned message, MessageParam param, MessageData data) {
    Uint32 type = postedEventType.load();
    if (type == 0)
        return false;
    SDL_Event e;
    SDL_zero(e);
    e.type = type;
    e.user.windowID = window;
    e.user.code = static_cast<Sint32>(message);
    e.user.data1 = reinterpret_cast<void*>(param);
    e.user.data2 = reinterpret_cast<void*>(data);
    return SDL_PushEvent(&e) == 1;
}

// Blocks until an event yields a window message, discarding the others. False means that the video
// has not started or that waiting failed; no quit message exists here.
bool getMessage(Message& out) {
    if (!sdl::videoStarted())
        return false;
    for (;;) {
        SDL_Event e;
        if (SDL_WaitEvent(&e) == 0)
            return false;
        if (translate(e, out))
            return true;
    }
}

bool peekMessage(Message& out) {
    if (!sdl::videoStarted())
        return false;
    // Not SDL_PollEvent: it stops at the end of the poll cycle it began, so a message
    // queued after that (or after a cycle left unfinished) would wait for the next call.
    SDL_PumpEvents();
    SDL_Event e;
    // Each event is removed as it is read, including those that translate rejects.
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        if (translate(e, out))
            return true;
    }
    return false;
}

void dispatchMessage(const Message& message) {
    WindowState* state = stateOf(message.window);
    if (!state)
        return;
    if (message.message == kMessagePaint) {
        // Cleared before the procedure runs, so that an invalidateWindow call made during painting
        // queues a new message.
        state->paintQueued = false;
        if (!state->needsPaint)
            return;  // painted meanwhile
    }
    state->windowClass->procedure(message.window, message.message, message.param, message.data);
}

// Setting an id that the window already uses replaces that timer. The old one is stopped first and
// stays stopped if SDL cannot create the new one.
bool setTimer(WindowHandle window, unsigned id, unsigned intervalMs) {
    if (!stateOf(window))
        return false;
    killTimer(window, id);
    std::uint32_t key = video().nextTimerKey++;
    SDL_TimerID timer = SDL_AddTimer(intervalMs, &timerTick,
                                     reinterpret_cast<void*>(static_cast<std::uintptr_t>(key)));
    if (timer == 0)
        return false;
    video().timers[key] = Timer{window, id, timer};
    return true;
}

// Ids are unique only within a window, so both the window and the id have to match.
void killTimer(WindowHandle window, unsigned id) {
    auto& timers = video().timers;
    for (auto it = timers.begin(); it != timers.end();) {
        if (it->second.window == window && it->second.id == id) {
            SDL_RemoveTimer(it->second.sdlTimer);
            it = timers.erase(it);
        } else {
            ++it;
        }
    }
}

// Prefers the first display's area without panels and docks, then its full bounds. SDL gives a
// size and Rect takes edges: x 0, y 25, width 1920, height 1055 become 0, 25, 1920, 1080.
Rect workArea() {
    SDL_Rect r;
    if (sdl::videoStarted() &&
        (SDL_GetDisplayUsableBounds(0, &r) == 0 || SDL_GetDisplayBounds(0, &r) == 0))
        return Rect{r.x, r.y, r.x + r.w, r.y + r.h};
    return Rect();
}

void placeWindow(WindowHandle window, const Rect& frame) {
    WindowState* state = stateOf(window);
    if (!state)
        return;
    // SDL rejects sizes below 1, so an empty frame becomes one pixel.
    SDL_SetWindowSize(state->sdl, std::max(frame.width(), 1), std::max(frame.height(), 1));
    SDL_SetWindowPosition(state->sdl, frame.left, frame.top);
    SDL_ShowWindow(state->sdl);
    // Resizing invalidates SDL's window surface, so the picture has to be painted again.
    invalidateWindow(window);
}

void bringToForeground(WindowHandle window) {
    if (SDL_Window* w = sdl::sdlWindow(window))
        SDL_RaiseWindow(w);
}

// Merges requests: three calls before the loop runs again post a single paint message. If posting
// fails, paintQueued stays false and the next call tries again.
void invalidateWindow(WindowHandle window) {
    WindowState* state = stateOf(window);
    if (!state)
        return;
    state->needsPaint = true;
    if (!state->paintQueued)
        state->paintQueued = postMessage(window, kMessagePaint, 0, 0);
}

// Paints at once, bypassing the queue. A paint message still queued is then dropped by
// dispatchMessage, provided the procedure called markPainted.
void updateWindow(WindowHandle window) {
    WindowState* state = stateOf(window);
    if (state && state->needsPaint)
        state->windowClass->procedure(window, kMessagePaint, 0, 0);
}

// With the window at (100, 50), the screen point (110, 55) becomes (10, 5). For an unknown window
// the point comes back unchanged.
Point screenToClient(WindowHandle window, Point screen) {
    SDL_Window* w = sdl::sdlWindow(window);
    if (!w)
        return screen;
    int x = 0, y = 0;
    SDL_GetWindowPosition(w, &x, &y);
    return {screen.x - x, screen.y - y};
}

Point cursorPosition() {
    int x = 0, y = 0;
    if (sdl::videoStarted())
        SDL_GetGlobalMouseState(&x, &y);
    return {x, y};
}

int displayDpiY(WindowHandle window) {
    SDL_Window* w = sdl::sdlWindow(window);
    float dpi = 0;
    // The comparison is negated so that a NaN from the driver also falls back to the default, as 0
    // does.
    if (!w || SDL_GetDisplayDPI(SDL_GetWindowDisplayIndex(w), nullptr, nullptr, &dpi) != 0 ||
        !(dpi >= 1.0f))
        return kDefaultDpi;
    return static_cast<int>(std::lround(dpi));
}

void setCursor(CursorShape shape) {
    Video& v = video();
    if (!v.started || v.offscreen)
        return;
    // A reference to the stored pointer, so the cursor created below is kept for later calls;
    // after a failed creation the next call tries again.
    SDL_Cursor*& cursor = shape == CursorShape::hand ? v.hand : v.arrow;
    if (!cursor)
        cursor = SDL_CreateSystemCursor(shape == CursorShape::hand ? SDL_SYSTEM_CURSOR_HAND
                                                                   : SDL_SYSTEM_CURSOR_ARROW);
    if (cursor)
        SDL_SetCursor(cursor);
}

Colour systemWindowColour() {
    return Colour{255, 255, 255};
}

// Before the video has started, the environment variables tell whether a display is likely.
// Without one, or when SDL cannot show the box, the text goes to standard error.
void showMessageBox(WindowHandle owner, const std::wstring& caption, const std::wstring& text) {
    std::string c = utf8FromWide(caption);
    std::string t = utf8FromWide(text);
    bool display;
    if (video().started) {
        display = !video().offscreen;
    } else {
        auto x11 = getEnv("DISPLAY");
        auto wayland = getEnv("WAYLAND_DISPLAY");
        display = (x11 && !x11->empty()) || (wayland && !wayland->empty());
    }
    if (display && SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, c.c_str(), t.c_str(),
                                            sdl::sdlWindow(owner)) == 0)
        return;
    std::fprintf(stderr, "%s: %s\n", c.c_str(), t.c_str());
}

// Also false before startVideo has succeeded, when the driver is not yet known.
bool posix::windowsAreOffscreen() {
    return video().offscreen;
}

}  // namespace platform
