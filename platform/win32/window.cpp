// Window classes, windows, the message queue, timers, placement, cursors and message boxes
// on the Win32 user interface. The product's window procedure receives the system's own
// message numbers and arguments: the layer's numbers are the Windows ones.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <vector>

#include "platform/os.h"
#include "platform/text.h"
#include "platform/win32/window_win32.h"
#include "platform/window.h"

struct platform::IconObject {
    HICON largeIcon = nullptr;
    HICON smallIcon = nullptr;
};

namespace platform {
namespace {

constexpr int kDefaultDpi = 96;

// The procedure of each registered class, found by the class atom. Classes are registered
// and their windows run on the window thread only.
struct ClassProcedure {
    ATOM atom = 0;
    WindowProcedure procedure = nullptr;
};

std::vector<ClassProcedure>& classProcedures() {
    static std::vector<ClassProcedure> procedures;
    return procedures;
}

LRESULT CALLBACK classWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto atom = static_cast<ATOM>(GetClassLongPtrW(hwnd, GCW_ATOM));
    for (const ClassProcedure& c : classProcedures()) {
        if (c.atom == atom)
            return c.procedure(win32::handleOf(hwnd), message, wParam, lParam);
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A system cursor by its number, whether or not UNICODE is defined.
template <class Id>
HCURSOR systemCursor(Id id) {
    return LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(id));
}

HINSTANCE moduleInstance() {
    return GetModuleHandleW(nullptr);
}

// Functions of newer systems, found at run time: GetDpiForWindow (Windows 10 version 1607)
// and GetDpiForMonitor (Windows 8.1). Older systems answer through the window's DC.
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI

template <class Fn>
Fn systemFunction(const wchar_t* module, const char* name) {
    HMODULE library = GetModuleHandleW(module);
    if (!library)
        library = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    FARPROC proc = library ? GetProcAddress(library, name) : nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

GetDpiForWindowFn dpiForWindow() {
    static const auto fn = systemFunction<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
    return fn;
}

GetDpiForMonitorFn dpiForMonitor() {
    static const auto fn = systemFunction<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
    return fn;
}

}  // namespace

IconObject* loadIconFile(const std::wstring& path) {
    auto load = [&path](int width, int height) {
        return static_cast<HICON>(LoadImageW(nullptr, path.c_str(), IMAGE_ICON, width, height,
                                             LR_LOADFROMFILE | (width ? 0 : LR_DEFAULTSIZE)));
    };
    HICON largeIcon = load(0, 0);
    if (!largeIcon)
        return nullptr;
    HICON smallIcon = load(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
    return new IconObject{largeIcon, smallIcon};
}

void freeIcon(IconObject* icon) {
    if (!icon)
        return;
    if (icon->largeIcon)
        DestroyIcon(icon->largeIcon);
    if (icon->smallIcon)
        DestroyIcon(icon->smallIcon);
    delete icon;
}

bool registerWindowClass(const std::string& name, WindowProcedure procedure, IconObject* icon) {
    std::wstring className = wideFromUtf8(name);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &classWindowProc;
    wc.hInstance = moduleInstance();
    wc.hIcon = icon ? icon->largeIcon : nullptr;
    wc.hIconSm = icon ? (icon->smallIcon ? icon->smallIcon : icon->largeIcon) : nullptr;
    wc.hCursor = systemCursor(IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = className.c_str();
    ATOM atom = procedure && !className.empty() ? RegisterClassExW(&wc) : 0;
    if (atom == 0) {
        freeIcon(icon);
        return false;
    }
    // The class shows the icon for the rest of the process.
    delete icon;
    classProcedures().push_back(ClassProcedure{atom, procedure});
    return true;
}

WindowHandle os::createWindow(const std::string& className) {
    std::wstring name = wideFromUtf8(className);
    HWND hwnd = CreateWindowExW(0, name.c_str(), L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                                moduleInstance(), nullptr);
    if (!hwnd)
        return kNoWindow;
    // A top-level window created without a style gets a caption and a border: take them
    // away. The frame is recomputed when the window is placed.
    SetWindowLongPtrW(hwnd, GWL_STYLE, 0);
    return win32::handleOf(hwnd);
}

void destroyWindow(WindowHandle window) {
    if (HWND hwnd = win32::existingHwnd(window))
        DestroyWindow(hwnd);
}

bool windowExists(WindowHandle window) {
    return win32::existingHwnd(window) != nullptr;
}

MessageResult defaultWindowProcedure(WindowHandle window, unsigned message, MessageParam param,
                                     MessageData data) {
    return DefWindowProcW(win32::hwndOf(window), message, param, data);
}

bool postMessage(WindowHandle window, unsigned message, MessageParam param, MessageData data) {
    // Posting to no window would queue a message for the calling thread instead.
    if (window == kNoWindow)
        return false;
    return PostMessageW(win32::hwndOf(window), message, param, data) != 0;
}

bool getMessage(Message& out) {
    MSG msg;
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1)
        return false;
    TranslateMessage(&msg);
    out = Message{win32::handleOf(msg.hwnd), msg.message, msg.wParam, msg.lParam};
    return true;
}

bool peekMessage(Message& out) {
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        return false;
    if (msg.message == WM_QUIT) {
        // Left for the loop that waits: it ends on it.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
    }
    TranslateMessage(&msg);
    out = Message{win32::handleOf(msg.hwnd), msg.message, msg.wParam, msg.lParam};
    return true;
}

void dispatchMessage(const Message& message) {
    MSG msg{};
    msg.hwnd = win32::hwndOf(message.window);
    msg.message = message.message;
    msg.wParam = message.param;
    msg.lParam = message.data;
    msg.time = static_cast<DWORD>(GetMessageTime());
    DWORD pos = GetMessagePos();
    msg.pt = POINT{static_cast<short>(LOWORD(pos)), static_cast<short>(HIWORD(pos))};
    DispatchMessageW(&msg);
}

bool setTimer(WindowHandle window, unsigned id, unsigned intervalMs) {
    HWND hwnd = win32::existingHwnd(window);
    return hwnd && SetTimer(hwnd, id, intervalMs, nullptr) != 0;
}

void killTimer(WindowHandle window, unsigned id) {
    HWND hwnd = win32::existingHwnd(window);
    if (!hwnd)
        return;
    KillTimer(hwnd, id);
    // A tick already taken from the timer stays queued: drop it, and put back the ticks of
    // the window's other timers.
    std::vector<MSG> others;
    MSG msg;
    while (PeekMessageW(&msg, hwnd, WM_TIMER, WM_TIMER, PM_REMOVE)) {
        if (msg.wParam != id)
            others.push_back(msg);
    }
    for (const MSG& other : others)
        PostMessageW(hwnd, WM_TIMER, other.wParam, other.lParam);
}

Rect workArea() {
    RECT r;
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0))
        return Rect{r.left, r.top, r.right, r.bottom};
    return Rect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

void placeWindow(WindowHandle window, const Rect& frame) {
    HWND hwnd = win32::existingHwnd(window);
    if (!hwnd)
        return;
    // Without a style the window has no frame: its client area is the window.
    SetWindowPos(hwnd, nullptr, frame.left, frame.top, frame.width(), frame.height(),
                 SWP_NOZORDER | SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    InvalidateRect(hwnd, nullptr, FALSE);
}

void bringToForeground(WindowHandle window) {
    if (HWND hwnd = win32::existingHwnd(window))
        SetForegroundWindow(hwnd);
}

void hideWindow(WindowHandle window) {
    if (HWND hwnd = win32::existingHwnd(window))
        ShowWindow(hwnd, SW_HIDE);
}

void invalidateWindow(WindowHandle window) {
    if (HWND hwnd = win32::existingHwnd(window))
        InvalidateRect(hwnd, nullptr, FALSE);
}

void updateWindow(WindowHandle window) {
    if (HWND hwnd = win32::existingHwnd(window))
        UpdateWindow(hwnd);
}

Point screenToClient(WindowHandle window, Point screen) {
    POINT p{screen.x, screen.y};
    HWND hwnd = win32::existingHwnd(window);
    if (!hwnd || !ScreenToClient(hwnd, &p))
        return screen;
    return Point{p.x, p.y};
}

Point cursorPosition() {
    POINT p{0, 0};
    if (!GetCursorPos(&p))
        return Point();
    return Point{p.x, p.y};
}

int displayDpiY(WindowHandle window) {
    HWND hwnd = win32::existingHwnd(window);
    if (!hwnd)
        return kDefaultDpi;
    // The DPI of the monitor the window is on when the process is aware of monitors,
    // otherwise the one the system scales the window for.
    if (GetDpiForWindowFn fn = dpiForWindow()) {
        if (UINT dpi = fn(hwnd))
            return static_cast<int>(dpi);
    }
    if (GetDpiForMonitorFn fn = dpiForMonitor()) {
        UINT x = 0, y = 0;
        HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
        if (monitor && SUCCEEDED(fn(monitor, kEffectiveDpi, &x, &y)) && y > 0)
            return static_cast<int>(y);
    }
    win32::WindowDc dc(hwnd);
    int dpi = dc.get() ? GetDeviceCaps(dc.get(), LOGPIXELSY) : 0;
    return dpi > 0 ? dpi : kDefaultDpi;
}

int os::layoutDpi(WindowHandle window) {
    return displayDpiY(window);
}

// kMessageDpiChanged hands the system's rectangle on as a Rect.
static_assert(sizeof(RECT) == sizeof(Rect) && offsetof(RECT, left) == offsetof(Rect, left) &&
              offsetof(RECT, bottom) == offsetof(Rect, bottom));

namespace {
std::atomic<CursorShape> lastCursor{CursorShape::arrow};
}  // namespace

void setCursor(CursorShape shape) {
    // System cursors are shared: loaded once, never freed.
    static const HCURSOR arrow = systemCursor(IDC_ARROW);
    static const HCURSOR hand = systemCursor(IDC_HAND);
    lastCursor = shape;
    SetCursor(shape == CursorShape::hand ? hand : arrow);
}

CursorShape currentCursor() {
    return lastCursor;
}

Colour systemWindowColour() {
    COLORREF c = GetSysColor(COLOR_WINDOW);
    return Colour{GetRValue(c), GetGValue(c), GetBValue(c)};
}

void showMessageBox(WindowHandle owner, const std::wstring& caption, const std::wstring& text) {
    MessageBoxW(win32::existingHwnd(owner), text.c_str(), caption.c_str(), MB_OK);
}

}  // namespace platform
