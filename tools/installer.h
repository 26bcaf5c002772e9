#pragma once
// The players' installer of a brand's launcher: an NSIS script written from the brand
// configuration and the launcher's files, compiled by makensis.
//
// Per user (the default) it installs into "%LOCALAPPDATA%\Programs\<brand name>", the folder
// Windows gives a user's own programs: the user can write it without administrator rights,
// so the launcher updates itself, the app loader and the game in place and never needs
// elevation, and it is not part of a roaming profile (the game is large). For all users it
// installs into the program-files folder and asks for administrator rights; the launcher
// there asks for elevation whenever it updates itself.
//
// Both write the installer marker the launcher reads ("new_installed" under
// HKCU\Software\Varnell\<client id>\<path id>, REG_SZ of exactly the two bytes "ok"), a
// Start-menu and a desktop shortcut, and an uninstaller listed under Apps. The uninstaller
// removes the launcher's files, the app loader, the game, the launcher's records and cache
// and its brand data in the roaming application data, and keeps the player's data: the
// game folder's entries that a full update keeps as well ("AA.Storage", "windows", ".rum")
// and the client's storage folder ("%APPDATA%\<path id>\AA.Storage"), unless the player
// asks for them to go too (a question, or /PURGE when silent).
#include <filesystem>
#include <string>
#include <vector>

#include "tools/authenticode.h"
#include "tools/release_publisher.h"

namespace tools {

inline constexpr const char kUninstallerName[] = "uninstall.exe";
inline constexpr const char kPurgeSwitch[] = "/PURGE";

struct InstallerRelease {
    std::filesystem::path sourceDir;  // the launcher's folder as installed ("launcher.exe", ...)
    std::filesystem::path out;        // the installer to write
    std::string version;              // shown in Apps
    bool allUsers = false;
    std::string publisher;  // shown in Apps; empty: the brand name
    // A release tree whose published URL configuration the launcher gets as its cached copy,
    // so its first start uses that portal and CDN. Empty: the embedded default.
    std::filesystem::path releaseTree;
    std::string makensis = "makensis";
    // With a certificate: the installer is signed after it is written.
    const CodeSigningIdentity* signing = nullptr;
};

// What the script is made of: the brand, and the files and folders of the staged launcher
// (relative, '/'-separated, folders before their contents).
struct InstallerLayout {
    std::string brandName;
    std::string clientId;
    std::string pathId;
    std::wstring storageId;
    std::string version;
    std::string publisher;
    bool allUsers = false;
    std::filesystem::path stageDir;
    std::filesystem::path out;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    unsigned long long sizeKiB = 0;
};

// Null when `name` can be a folder and shortcut name on Windows, else why not.
const char* installNameProblem(const std::string& name);

// The NSIS script of `layout` (Unicode).
std::string installerScript(const InstallerLayout& layout);

// Stages the launcher's files (and the cached URL configuration), writes the script and
// compiles it into `release.out`, then signs it when asked. Nothing is left at `out` on
// failure. The brand configuration must be loaded (loadBrand).
bool buildInstaller(const InstallerRelease& release, std::string& error);

}  // namespace tools
