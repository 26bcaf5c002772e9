#pragma once
// Internal to the Win32 window layer: the handle and colour conversions and the paint in
// progress, shared by its files.
#include <windows.h>

#include <cstdint>

#include "platform/window.h"

namespace platform::win32 {

// A window handle is the HWND's value: window handles are 32-bit values on every Windows,
// and a stale one stays harmless (the system checks it).
inline HWND hwndOf(WindowHandle window) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}
inline WindowHandle handleOf(HWND hwnd) {
    return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(hwnd));
}
// Null for kNoWindow and for a window that no longer exists.
inline HWND existingHwnd(WindowHandle window) {
    HWND hwnd = hwndOf(window);
    return hwnd && IsWindow(hwnd) ? hwnd : nullptr;
}

inline COLORREF colourRef(Colour c) {
    return RGB(c.r, c.g, c.b);
}

// The device context of the window's paint between beginPaint and endPaint; null outside.
HDC paintDc(WindowHandle window);

// Releases a DC taken with GetDC on every path.
class WindowDc {
public:
    explicit WindowDc(HWND hwnd) : hwnd_(hwnd), dc_(GetDC(hwnd)) {}
    ~WindowDc() {
        if (dc_)
            ReleaseDC(hwnd_, dc_);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    HDC get() const { return dc_; }

private:
    HWND hwnd_;
    HDC dc_;
};

// Deletes a GDI object (pen, brush, font, bitmap) on every path.
class GdiObject {
public:
    explicit GdiObject(HGDIOBJ object) : object_(object) {}
    ~GdiObject() {
        if (object_)
            DeleteObject(object_);
    }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    HGDIOBJ get() const { return object_; }

private:
    HGDIOBJ object_;
};

// Selects an object into a DC and puts the earlier one back on every path.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~Selection() {
        if (previous_ && previous_ != HGDI_ERROR)
            SelectObject(dc_, previous_);
    }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// A memory DC compatible with the screen, deleted on every path.
class MemoryDc {
public:
    MemoryDc() : dc_(CreateCompatibleDC(nullptr)) {}
    ~MemoryDc() {
        if (dc_)
            DeleteDC(dc_);
    }
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

}  // namespace platform::win32
