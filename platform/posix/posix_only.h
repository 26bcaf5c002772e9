#pragma once
// Facts of the POSIX implementation that its tests check and no product code may rely on
// (there is no Windows counterpart): where a named lock lives, the argument vector a shell
// start executes, and whether the windows are on the off-screen display.
#include <string>
#include <vector>

namespace platform::posix {

// Where the lock named `name` lives: a file in $XDG_RUNTIME_DIR (default /tmp) whose name is
// made of the lock name's letters and digits.
std::wstring namedLockPath(const std::wstring& name);

// The argument vector a start would execute: the program (in `dir` when `file` is a bare
// name), then the split parameters; with `verb` "runas" in a process that is not elevated,
// the system's elevation helper comes first.
std::vector<std::wstring> startArguments(const std::wstring& dir, const std::wstring& file,
                                         const std::wstring& parameters, const std::wstring& verb,
                                         bool elevated);

// True when the windows live on the off-screen display.
bool windowsAreOffscreen();

}  // namespace platform::posix
