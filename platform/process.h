#pragma once
// Processes in the product's terms: starting a program the way the Windows shell does
// (parameters as one string, an optional verb, a working directory, no waiting), the running
// processes and their executables, and whether this process runs with administrator rights.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace platform {

// The verb that asks for elevation.
inline constexpr const wchar_t kVerbRunAs[] = L"runas";

// Splits a parameter string into arguments by the Windows command-line rules: blanks and tabs
// separate outside double quotes; a double quote toggles quoting and is dropped; inside
// quotes two double quotes give one; 2n backslashes before a double quote give n and the
// quote keeps its meaning, 2n+1 give n and a literal quote; other backslashes are literal.
std::vector<std::wstring> splitCommandLine(const std::wstring& parameters);
// The parameter string that splitCommandLine splits into exactly `args`: arguments without
// blanks, tabs or double quotes stay as they are, the others are quoted.
std::wstring quoteCommandLine(const std::vector<std::wstring>& args);

// Starts `file` with `parameters` and `verb` (empty: the default action) in the working
// directory `dir` (empty: the current one) and returns without waiting. The started process
// inherits the environment and no other handle of this process.
SysError startProcess(const std::wstring& dir, const std::wstring& file,
                      const std::wstring& parameters, const std::wstring& verb);

// Starts `file` like startProcess with the default verb, but as the signed-in player without
// administrator rights, also from a process that has them: with the token of the desktop
// shell (started with the player's own rights at sign-in), in the player's own environment,
// into which every variable of this process whose name begins with one of
// `carriedPrefixes` (ignoring case) is copied, and from which the others with such names are
// removed. Fails, having started nothing, when there is no desktop shell or its token cannot
// be used (POSIX: always, the stand-in has no such start).
SysError startProcessAsPlayer(const std::wstring& dir, const std::wstring& file,
                              const std::wstring& parameters,
                              const std::vector<std::wstring>& carriedPrefixes);

// The code startProcess reports when the user declined the elevation prompt.
long userCancelledCode();

// The identifiers of the running processes, at most `maxCount` of them; false when they
// cannot be listed.
bool processIds(std::size_t maxCount, std::vector<std::uint32_t>& out);
// Full path of the executable a process runs; nullopt when it cannot be read (the process
// ended, belongs to another user or is protected).
std::optional<std::wstring> processImagePath(std::uint32_t id);

// True when this process runs with administrator rights (POSIX: the effective user is root).
bool isProcessElevated();

}  // namespace platform
