#pragma once
// Facts of the POSIX implementation that its tests check and no product code may rely on
// (there is no Windows counterpart): where a named lock lives, the argument vector a shell
// start executes, and whether the windows are on the off-screen display.
#include <string>
#include <vector>

namespace platform::posix {

// Where the lock named `name` lives: a file, named by the lock name's letters and digits, in a
// folder that only this user can write: $XDG_RUNTIME_DIR when it is an absolute folder of this
// user that nobody else can write, else the folder "launcher-locks" in $XDG_CACHE_HOME (or
// ~/.cache), created 0700 and checked the same way. Never a fixed name in a shared folder.
// Empty when no such folder can be had (acquiring then fails).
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
