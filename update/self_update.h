#pragma once
// The launcher's self-installation: it runs as "launcher.exe" in its directory, and an
// installation below the program-files folder with "patchw32.dll" beside it moves into the
// user's brand folder.
#include "core/result_codes.h"
#include "core/run_services.h"

namespace Launcher {

inline constexpr const wchar_t kCanonicalLauncherName[] = L"launcher.exe";
inline constexpr const wchar_t kRelocationMarkerFile[] = L"patchw32.dll";
// Copied into the relocation folder, in this order.
inline constexpr const wchar_t* kRelocationFiles[] = {L"launcher.exe", L"launcher.ini",
                                                      L"favicon.ico", L"Launcher_bg.bmp"};
inline constexpr const wchar_t kRelocationFolderName[] = L"bin";

// Update step 1. SUCCESS when the launcher may go on where it is; NEED_RERUN when its
// directory is not writable (an elevated relaunch retries); NEED_RERUN_IN_APPDATA after the
// files were copied into brandStorageDir + "bin"; the failure code of reserveDelete or
// FAIL_TO_COPY when the running executable could not take the canonical name. `run` tells
// whether the launcher's folder needs elevation (null: no run, it does not).
RESULT_CODE keepLauncherInPlace(RunServices* run);

}  // namespace Launcher
