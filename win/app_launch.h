#pragma once
// Starting processes the way the shell does: the general starter used for the app loader and
// for the launcher's own relaunch.
#include <string>
#include <vector>

#include "core/result_codes.h"

namespace Launcher {

inline constexpr const wchar_t kAppLoaderFile[] = L"ROviv.exe";

// The arguments joined with single blanks; nothing is quoted or escaped.
std::wstring joinArgs(const std::vector<std::wstring>& args);

// Starts `file` in `dir` (null: the current directory) with `args` and `verb` (null: the
// default action, "runas": elevated) without waiting. NOT_EXISTS_RUN_FILE (and the event
// "runProcess.notexist") when dir + file does not exist; USERCANCELED when the user declined
// the elevation; FAIL_TO_RUN_PROCESS (and its event) for every other failure.
RESULT_CODE runProcess(const wchar_t* dir, const wchar_t* file, const wchar_t* args,
                       const wchar_t* verb);

// The hand-off's variables: the ones a start as the player carries into the player's own
// environment.
inline constexpr const wchar_t kHandOffVariablePrefix[] = L"CV_";

// Like runProcess without a verb, but started as the signed-in player, without the
// administrator rights this process may have, and with the hand-off's variables. When that
// start is impossible (logged) it falls back to runProcess.
RESULT_CODE runProcessAsPlayer(const wchar_t* dir, const wchar_t* file, const wchar_t* args);

}  // namespace Launcher
