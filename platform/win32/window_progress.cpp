// The progress bar control: the common controls' "msctls_progress32" with visual styles
// switched off, so that the bar shows the colours it is given.
// windows.h first: the other system headers build on it.
#include <windows.h>

#include <commctrl.h>
#include <uxtheme.h>

#include "platform/win32/window_win32.h"
#include "platform/window.h"

namespace platform {
namespace {

constexpr LONG_PTR kEdges =
    WS_EX_STATICEDGE | WS_EX_CLIENTEDGE | WS_EX_WINDOWEDGE | WS_EX_DLGMODALFRAME;

bool progressClassReady() {
    static const bool ready = [] {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
        return InitCommonControlsEx(&controls) != FALSE;
    }();
    return ready;
}

// Styles off: a theme name of one blank matches no theme. (A zero-length name is taken as
// no name at all by some systems, which then keep the default theme.)
void switchVisualStylesOff(HWND bar) {
    SetWindowTheme(bar, L" ", L" ");
}

}  // namespace

WindowHandle createProgressBar(WindowHandle parent, int range, Colour bar, Colour background) {
    HWND owner = win32::existingHwnd(parent);
    if (!owner || range <= 0 || !progressClassReady())
        return kNoWindow;
    HWND hwnd =
        CreateWindowExW(WS_EX_TRANSPARENT, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE | PBS_SMOOTH,
                        0, 0, 0, 0, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!hwnd)
        return kNoWindow;
    switchVisualStylesOff(hwnd);
    SendMessageW(hwnd, PBM_SETRANGE32, 0, range);
    SendMessageW(hwnd, PBM_SETBARCOLOR, 0, win32::colourRef(bar));
    SendMessageW(hwnd, PBM_SETBKCOLOR, 0, win32::colourRef(background));
    return win32::handleOf(hwnd);
}

void placeProgressBar(WindowHandle bar, const Rect& frame) {
    HWND hwnd = win32::existingHwnd(bar);
    if (!hwnd)
        return;
    // The control gives itself an edge when its styles change: switch them off first, then
    // take the edges away, so that its client area is the whole frame.
    switchVisualStylesOff(hwnd);
    LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE, ex & ~kEdges);
    SetWindowPos(hwnd, nullptr, frame.left, frame.top, frame.width(), frame.height(),
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_FRAMECHANGED);
}

bool postProgressPosition(WindowHandle bar, int position) {
    if (bar == kNoWindow)
        return false;
    return PostMessageW(win32::hwndOf(bar), PBM_SETPOS, static_cast<WPARAM>(position), 0) != 0;
}

}  // namespace platform
