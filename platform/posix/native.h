#pragma once
// Internal to the POSIX layer: wide paths as kernel bytes and errno as SysError.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/text.h"

namespace platform::posix {

inline std::string native(const std::wstring& path) {
    return utf8FromWide(path);
}
inline std::wstring wide(const std::string& path) {
    return wideFromUtf8(path);
}

inline SysError errnoError(int e = errno) {
    SysError err;
    err.code = e ? e : EIO;
    err.text = std::strerror(err.code);
    return err;
}

}  // namespace platform::posix
