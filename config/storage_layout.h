#pragma once
// Every directory and file location of the installation, computed in one place. Directory
// paths end with one platform separator unless empty. Providers cache a non-empty result for
// the rest of the run.
#include <functional>
#include <string>

#include "core/update_kind.h"

namespace Launcher {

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
// Created (with parents) when first computed.
const wchar_t* tmpDir();
const wchar_t* backupDir();

std::wstring appDataSub(const std::wstring& name);
std::wstring componentDir(UPDATE kind);
std::wstring versionRecordDir(UPDATE kind);
std::wstring inConfigDir(const std::wstring& name);
std::wstring inLauncherDir(const std::wstring& name);
std::wstring inWindowsDir(const std::wstring& name);
std::wstring inTmpDir(const std::wstring& name, bool withSlash);
// dir without trailing separators + one separator + name; dir when name is empty; "" when
// dir is empty.
std::wstring joinPath(const std::wstring& dir, const std::wstring& name);
// The path without trailing separators, then exactly one.
std::wstring withTrailingSeparator(const std::wstring& dir);
std::wstring withoutTrailingSeparators(const std::wstring& dir);

using ExistsCheck = std::function<bool(const std::wstring&)>;
std::wstring findFile(const std::wstring& name, int mode, const ExistsCheck& exists = {});
// Not cached.
std::wstring programFilesDir();
bool pathEqualsIgnoreCase(const std::wstring& a, const std::wstring& b);

}  // namespace Launcher
