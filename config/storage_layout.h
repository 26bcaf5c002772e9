#pragma once
// Every directory and file location of the installation, computed in one place. Directory
// paths end with one platform separator unless empty. Providers cache a non-empty result for
// the rest of the run; the brand configuration must be loaded before brandStorageDir,
// windowsDir, clientStorageDir, tmpDir or backupDir is first used.
#include <functional>
#include <string>

#include "core/update_kind.h"

namespace Launcher {

// The user's folder of launcher temporaries, below appDataDir; tmpDir lies in it.
inline constexpr wchar_t kLauncherTempFolder[] = L".cvtmp";

const wchar_t* exePath();
const wchar_t* launcherDir();
const wchar_t* storageDir();
const wchar_t* configDir();
const wchar_t* loaderDir();
const wchar_t* gameDir();
const wchar_t* appDataDir();
const wchar_t* desktopDir();
const wchar_t* brandStorageDir();
const wchar_t* windowsDir();
const wchar_t* clientStorageDir();
// Created (with parents) when first computed; a failure to create is not reported here.
const wchar_t* tmpDir();
const wchar_t* backupDir();

// appDataDir + name with one trailing separator ("" when that is empty).
std::wstring appDataSub(const std::wstring& name);
// The install directory of a component kind; "" for other kinds.
std::wstring componentDir(UPDATE kind);
// Where the kind's version record lives: launcher and game beside them, else storageDir.
std::wstring versionRecordDir(UPDATE kind);
std::wstring inConfigDir(const std::wstring& name);
std::wstring inLauncherDir(const std::wstring& name);
std::wstring inWindowsDir(const std::wstring& name);
// tmpDir + name, then a separator when withSlash and name is non-empty.
std::wstring inTmpDir(const std::wstring& name, bool withSlash);
// dir without trailing separators + one separator + name; dir when name is empty; "" when
// dir is empty.
std::wstring joinPath(const std::wstring& dir, const std::wstring& name);
// The path without trailing separators, then exactly one.
std::wstring withTrailingSeparator(const std::wstring& dir);
std::wstring withoutTrailingSeparators(const std::wstring& dir);

// The first candidate for which `exists` holds (default: something is at the path), or "".
// Modes: 1 config then launcher directory, 2 windows directory, 3 config directory,
// 4 launcher directory, any other windows then launcher directory.
using ExistsCheck = std::function<bool(const std::wstring&)>;
std::wstring findFile(const std::wstring& name, int mode, const ExistsCheck& exists = {});
// The program-files folder without a "(x86)" ending; not cached.
std::wstring programFilesDir();
bool pathEqualsIgnoreCase(const std::wstring& a, const std::wstring& b);

// Test-only: forgets every cached location so that the next call computes it again.

}  // namespace Launcher
