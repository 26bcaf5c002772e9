#pragma once
// Internal to the Win32 layer: system errors as SysError and owners of kernel handles.
#include <windows.h>

#include <string>

#include "platform/error.h"

namespace platform::win32 {

// The error `code` (GetLastError() by default) with the system's text for it.
SysError lastError(DWORD code = GetLastError());

// Closes a kernel handle when it goes out of scope; INVALID_HANDLE_VALUE and null own nothing.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : h_(h) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void reset(HANDLE h = nullptr) {
        if (valid())
            CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = nullptr;
};

// The folder part of a path up to and including its last separator; empty without one.
std::wstring folderOf(const std::wstring& path);

}  // namespace platform::win32
