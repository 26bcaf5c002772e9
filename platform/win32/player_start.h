#pragma once
// Internal to the Win32 layer (and its tests): the part of startProcessAsPlayer after the
// player's token was found.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/error.h"

namespace platform::win32 {

// Starts `file` in `dir` with `parameters` under `token` (a primary token with the access
// CreateProcessWithTokenW needs), in the environment of the token's user, into which the
// variables of this process whose names begin with one of `carriedPrefixes` are copied.
SysError startWithToken(HANDLE token, const std::wstring& dir, const std::wstring& file,
                        const std::wstring& parameters,
                        const std::vector<std::wstring>& carriedPrefixes);

}  // namespace platform::win32
