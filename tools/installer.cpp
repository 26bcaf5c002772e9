// The NSIS script of the players' installer and its build.
#include "tools/installer.h"

#include <sstream>

#include "apply/file_io.h"
#include "config/config.h"
#include "core/strings.h"
#include "tools/program_run.h"

namespace tools {
namespace fs = std::filesystem;

namespace {

constexpr const char kMarkerValue[] = "new_installed";
constexpr const char kLauncherFile[] = "launcher.exe";
// Entries of the game folder that belong to the player (a full update keeps them as well).
constexpr const char* kPlayerGameEntries[] = {"AA.Storage", "windows", ".rum"};
// The client's own storage below the brand's application-data folder.
constexpr const char kClientStorageName[] = "AA.Storage";
// Folders of the brand's application-data folder that only the launcher writes.
constexpr const char* kLauncherBrandFolders[] = {"bin", "windows"};
// Holds a subfolder named by the storage id; the uninstaller removes that one, and this root only
// when it is empty.
constexpr const char kTmpRootName[] = ".cvtmp";

// A text inside an NSIS double-quoted string: "$" and '"' escaped. Callers keep control
// characters out.
std::string q(const std::string& text) {
    std::string out;
    for (char c : text) {
        // NSIS expands "$" and ends the string at a plain quote: A$B"C comes out as A$$B$\"C. Text
        // that must stay a variable, such as $INSTDIR, has to be added outside this function.
        if (c == '$')
            out += "$$";
        else if (c == '"')
            out += "$\\\"";
        else
            out += c;
    }
    return out;
}

std::string backslashed(std::string path) {
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

bool hasControlCharacter(const std::string& text) {
    // Unsigned, because a signed char would make the bytes of UTF-8 letters (0x80 and up) negative
    // and so smaller than 0x20.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// Lists the files and folders of the staged installation.
bool listStage(const fs::path& stage, InstallerLayout& layout, std::string& error) {
    std::error_code ec;
    // The iterator gives a folder before its contents, and installerScript relies on that order
    // when it removes folders in reverse. An error also ends the loop; the test of ec below tells
    // it from a normal end.
    for (auto it = fs::recursive_directory_iterator(stage, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(stage).generic_string();
        if (hasControlCharacter(rel)) {
            error = "a file name holds a control character: " + rel;
            return false;
        }
        if (it->is_directory()) {
            layout.folders.push_back(rel);
        } else if (it->is_regular_file()) {
            layout.files.push_back(rel);
            // Rounded up per file: 1 byte counts as 1 KiB, 1024 bytes as 1, 1025 as 2. The sum
            // becomes EstimatedSize in the uninstall entry.
            layout.sizeKiB += (it->file_size() + 1023) / 1024;
        } else {
            error = "not a file or folder: " + rel;
            return false;
        }
    }
    if (ec) {
        error = "cannot list " + stage.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

// Returns the first problem found, or null for a usable name. buildInstaller applies it to the
// identifiers too, so that a "\" cannot turn one name into a path.
const char* installNameProblem(const std::string& name) {
    if (name.empty())
        return "the name is empty";
    if (hasControlCharacter(name))
        return "the name holds a control character";
    if (name.find_first_of("<>:\"/\\|?*") != std::string::npos)
        return "the name holds a character Windows does not allow in file names";
    // back() needs a non-empty string, which the first check ensures. Windows drops trailing dots
    // and blanks, so the folder would get another name than the script uses.
    if (name.back() == '.' || name.back() == ' ')
        return "the name ends with a dot or a blank";
    return nullptr;
}

// Builds the script as text and touches no disk. The install section packs the stage folder as it
// stands, whereas the uninstall section deletes by the names in files and folders, so both must
// describe the same tree. Names must be checked beforehand: q escapes but does not reject.
std::string installerScript(const InstallerLayout& l) {
    const std::string name = q(l.brandName);
    // This key also lands inside a single-quoted System::Call argument, and q leaves single quotes
    // alone; buildInstaller refuses identifiers that hold one.
    const std::string markerKey = q("Software\\Varnell\\" + l.clientId + "\\" + l.pathId);
    const std::string uninstallKey = q("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                                       l.clientId + "_" + l.pathId);
    // Decides whether SHCTX, $SMPROGRAMS and $DESKTOP mean the whole machine or the current user.
    // Both sections must agree, or the uninstaller would look for its key and shortcuts in the
    // wrong place.
    const std::string context = l.allUsers ? "all" : "current";
    std::ostringstream s;
    s << "; Written by release_publisher installer.\n"
         "Unicode true\n"
         "SetCompressor /SOLID lzma\n"
         "!include \"MUI2.nsh\"\n"
         "!include \"LogicLib.nsh\"\n"
         "!include \"FileFunc.nsh\"\n"
         "Name \""
      << name << "\"\nOutFile \"" << q(l.out.string()) << "\"\n";
    if (l.allUsers)
        s << "RequestExecutionLevel admin\nInstallDir \"$PROGRAMFILES\\" << name << "\"\n";
    else
        s << "RequestExecutionLevel user\nInstallDir \"$LOCALAPPDATA\\Programs\\" << name << "\"\n";
    // While installing, $1 takes the result of creating the key and then, if that worked, of
    // setting the value, so one test reports either failure without stopping the installation.
    // While uninstalling, $purge starts at 0 and becomes 1 by the purge switch or by a Yes; "IDNO
    // +2" jumps over the StrCpy. A silent run without the switch keeps the player's data.
    s << "!define MUI_FINISHPAGE_RUN \"$INSTDIR\\" << kLauncherFile
      << "\"\n"
         "!insertmacro MUI_PAGE_DIRECTORY\n"
         "!insertmacro MUI_PAGE_INSTFILES\n"
         "!insertmacro MUI_PAGE_FINISH\n"
         "!insertmacro MUI_UNPAGE_CONFIRM\n"
         "!insertmacro MUI_UNPAGE_INSTFILES\n"
         "!insertmacro MUI_LANGUAGE \"English\"\n"
         "\n"
         "Function .onInit\n"
         "  SetShellVarContext "
      << context
      << "\nFunctionEnd\n"
         "Function un.onInit\n"
         "  SetShellVarContext "
      << context
      << "\nFunctionEnd\n"
         "\n"
         "Section \"Install\"\n"
         "  SetOutPath \"$INSTDIR\"\n"
         "  File /r \""
      << q(l.stageDir.string()) << "/*\"\n"
      << "  WriteUninstaller \"$INSTDIR\\" << kUninstallerName
      << "\"\n"
      // The launcher takes the marker only as exactly these two bytes: WriteRegStr would
      // store a terminating NUL as well.
      << "  System::Call 'advapi32::RegCreateKeyExW(p 0x80000001, w \"" << markerKey
      << "\", i 0, p 0, i 0, i 0x20006, p 0, *p .r0, p 0) i .r1'\n"
         "  ${If} $1 = 0\n"
         "    System::Call 'advapi32::RegSetValueExA(p r0, m \""
      << kMarkerValue
      << "\", i 0, i 1, m \"ok\", i 2) i .r1'\n"
         "    System::Call 'advapi32::RegCloseKey(p r0)'\n"
         "  ${EndIf}\n"
         "  ${If} $1 <> 0\n"
         "    DetailPrint \"The installer marker could not be written (error $1).\"\n"
         "  ${EndIf}\n"
         // The working folder of both shortcuts is the installation (SetOutPath above).
         "  CreateShortCut \"$SMPROGRAMS\\"
      << name << ".lnk\" \"$INSTDIR\\" << kLauncherFile << "\"\n"
      << "  CreateShortCut \"$DESKTOP\\" << name << ".lnk\" \"$INSTDIR\\" << kLauncherFile << "\"\n"
      << "  WriteRegStr SHCTX \"" << uninstallKey << "\" \"DisplayName\" \"" << name << "\"\n"
      << "  WriteRegStr SHCTX \"" << uninstallKey << "\" \"DisplayVersion\" \"" << q(l.version)
      << "\"\n"
      << "  WriteRegStr SHCTX \"" << uninstallKey << "\" \"Publisher\" \"" << q(l.publisher)
      << "\"\n"
      << "  WriteRegStr SHCTX \"" << uninstallKey << "\" \"DisplayIcon\" \"$INSTDIR\\"
      << kLauncherFile << "\"\n"
      << "  WriteRegStr SHCTX \"" << uninstallKey << "\" \"InstallLocation\" \"$INSTDIR\"\n"
      << "  WriteRegStr SHCTX \"" << uninstallKey << "\" \"UninstallString\" '\"$INSTDIR\\"
      << kUninstallerName << "\"'\n"
      << "  WriteRegStr SHCTX \"" << uninstallKey << "\" \"QuietUninstallString\" '\"$INSTDIR\\"
      << kUninstallerName << "\" /S'\n"
      << "  WriteRegDWORD SHCTX \"" << uninstallKey << "\" \"NoModify\" 1\n"
      << "  WriteRegDWORD SHCTX \"" << uninstallKey << "\" \"NoRepair\" 1\n"
      << "  WriteRegDWORD SHCTX \"" << uninstallKey << "\" \"EstimatedSize\" " << l.sizeKiB
      << "\n"
         "SectionEnd\n"
         "\n"
         "Var purge\n"
         "Section \"Uninstall\"\n"
         "  StrCpy $purge 0\n"
         "  ${GetParameters} $R0\n"
         "  ClearErrors\n"
         "  ${GetOptions} $R0 \""
      << kPurgeSwitch
      << "\" $R1\n"
         "  ${IfNot} ${Errors}\n"
         "    StrCpy $purge 1\n"
         "  ${ElseIfNot} ${Silent}\n"
         "    MessageBox MB_YESNO|MB_DEFBUTTON2 \"Also remove your game settings and saved "
         "data?\" /SD IDNO IDNO +2\n"
         "    StrCpy $purge 1\n"
         "  ${EndIf}\n";
    // The launcher's own files, then what it wrote beside them.
    for (const std::string& f : l.files)
        s << "  Delete \"$INSTDIR\\" << q(backslashed(f)) << "\"\n";
    // Deepest first: for "a", "a/b" the script removes a\b and then a. RMDir without /r takes only
    // an empty folder, so one that holds files the installer did not bring stays.
    for (auto it = l.folders.rbegin(); it != l.folders.rend(); ++it)
        s << "  RMDir \"$INSTDIR\\" << q(backslashed(*it)) << "\"\n";
    s << "  Delete \"$INSTDIR\\*.delete??\"\n"
         "  RMDir /r \"$INSTDIR\\Loader\"\n"
         "  RMDir /r \"$INSTDIR\\storage\"\n"
         // The game, less the player's entries (StrCmp ignores case, as Windows names do).
         "  ClearErrors\n"
         "  FindFirst $0 $1 \"$INSTDIR\\Game\\*\"\n"
         "  ${DoWhile} $1 != \"\"\n"
         "    ${If} $1 != \".\"\n"
         "    ${AndIf} $1 != \"..\"\n";
    for (const char* kept : kPlayerGameEntries)
        s << "    ${AndIf} $1 != \"" << kept << "\"\n";
    // An entry may be a folder or a file; whichever of the two commands does not fit it has no
    // effect.
    s << "      RMDir /r \"$INSTDIR\\Game\\$1\"\n"
         "      Delete \"$INSTDIR\\Game\\$1\"\n"
         "    ${EndIf}\n"
         "    FindNext $0 $1\n"
         "  ${Loop}\n"
         "  FindClose $0\n"
         "  ${If} $purge = 1\n";
    for (const char* kept : kPlayerGameEntries)
        s << "    RMDir /r \"$INSTDIR\\Game\\" << kept << "\"\n"
          << "    Delete \"$INSTDIR\\Game\\" << kept << "\"\n";
    // Without /r, so Game and the installation folder survive while kept entries are still in
    // them.
    s << "  ${EndIf}\n"
         "  RMDir \"$INSTDIR\\Game\"\n"
         "  Delete \"$INSTDIR\\"
      << kUninstallerName
      << "\"\n"
         "  RMDir \"$INSTDIR\"\n"
         // The launcher's data in the roaming application data is the user's, whoever
         // installed.
         "  SetShellVarContext current\n";
    // An empty path id puts the brand's data in the application-data folder itself: none of
    // its folders is the launcher's alone then.
    if (!l.pathId.empty()) {
        // $APPDATA stays outside q, which would double its "$" and turn it into plain text.
        const std::string brand = "$APPDATA\\" + q(l.pathId);
        for (const char* folder : kLauncherBrandFolders)
            s << "  RMDir /r \"" << brand << "\\" << folder << "\"\n";
        s << "  ${If} $purge = 1\n"
          << "    RMDir /r \"" << brand << "\\" << kClientStorageName << "\"\n"
          << "  ${EndIf}\n"
          << "  RMDir \"" << brand << "\"\n";
    }
    const std::string storageId = Launcher::toUtf8(l.storageId.c_str());
    // With an empty id the path would end at the root itself, and RMDir /r would take everything
    // in it.
    if (!storageId.empty())
        s << "  RMDir /r \"$APPDATA\\" << kTmpRootName << "\\" << q(storageId) << "\"\n"
          << "  RMDir \"$APPDATA\\" << kTmpRootName << "\"\n";
    // The value goes first, so that /ifempty can drop its key and then the client's key, which
    // stays if another path id still has a key below it. The context is set back because the
    // shortcuts and the SHCTX key were made under the installation's context, not always under
    // "current".
    s << "  DeleteRegValue HKCU \"" << markerKey << "\" \"" << kMarkerValue << "\"\n"
      << "  DeleteRegKey /ifempty HKCU \"" << markerKey << "\"\n"
      << "  DeleteRegKey /ifempty HKCU \"" << q("Software\\Varnell\\" + l.clientId) << "\"\n"
      << "  SetShellVarContext " << context << "\n"
      << "  Delete \"$SMPROGRAMS\\" << name << ".lnk\"\n"
      << "  Delete \"$DESKTOP\\" << name << ".lnk\"\n"
      << "  DeleteRegKey SHCTX \"" << uninstallKey << "\"\n"
      << "SectionEnd\n";
    return s.str();
}

// Checks the settings, stages a copy, lists it, writes the script, runs makensis and signs the
// result. The cheap checks come before anything is written to disk.
bool buildInstaller(const InstallerRelease& release, std::string& error) {
    const Launcher::Config& config = Launcher::Config::instance();
    InstallerLayout layout;
    layout.brandName = config.name;
    layout.clientId = config.clientId;
    layout.pathId = config.pathId;
    layout.storageId = config.storageId;
    layout.version = release.version;
    layout.publisher = release.publisher.empty() ? config.name : release.publisher;
    layout.allUsers = release.allUsers;
    if (const char* problem = installNameProblem(layout.brandName)) {
        error =
            "the brand name \"" + layout.brandName + "\" cannot name the installation: " + problem;
        return false;
    }
    // The identifiers become registry keys and folder names that the uninstaller removes:
    // each must be one plain name, never a path.
    const std::string storageId = Launcher::toUtf8(layout.storageId.c_str());
    // The client id is a level of the registry path and cannot be blank. The other two may be;
    // installerScript then leaves out the application-data deletions that build on them.
    const std::vector<std::pair<std::string, bool>> ids = {
        {layout.clientId, true}, {layout.pathId, false}, {storageId, false}};  // (id, required)
    for (const auto& [id, required] : ids)
        if ((required || !id.empty()) &&
            (installNameProblem(id) || id.find_first_of("'$") != std::string::npos)) {
            error = "the brand's identifier \"" + id + "\" is not a plain folder name";
            return false;
        }
    // A line break in either would cut the quoted string short and start a new line of script.
    if (hasControlCharacter(layout.version) || hasControlCharacter(layout.publisher)) {
        error = "the version and the publisher may not hold control characters";
        return false;
    }
    std::error_code ec;
    if (!fs::is_regular_file(release.sourceDir / kLauncherFile, ec)) {
        error = std::string("no ") + kLauncherFile + " in " + release.sourceDir.string();
        return false;
    }
    // signExecutable checks this again, but only after the build; asking here saves a useless run
    // of makensis.
    if (release.signing) {
        if (const char* problem = identityProblem(*release.signing)) {
            error = problem;
            return false;
        }
    }
    // Absolute, so that the stage and output paths written into the script do not depend on the
    // folder makensis runs in.
    layout.out = fs::absolute(release.out, ec);
    fs::path work = layout.out;
    work += ".work";
    // Leftovers must go first: create_directories returns false for a folder that already exists,
    // which would count as a failure.
    fs::remove_all(work, ec);
    if (!fs::create_directories(work, ec)) {
        error = "cannot create " + work.string();
        return false;
    }
    // Removes the work folder on each return from here on, success included. Its error is dropped,
    // so a failed removal does not change the result.
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    } cleanup{work};
    layout.stageDir = work / "stage";
    fs::copy(release.sourceDir, layout.stageDir, fs::copy_options::recursive, ec);
    if (ec) {
        error = "cannot copy " + release.sourceDir.string() + ": " + ec.message();
        return false;
    }
    fs::path written;
    if (!release.releaseTree.empty() &&
        !cacheUrlConfig(release.releaseTree, layout.stageDir, written, error))
        return false;
    // Has to follow cacheUrlConfig: a file added to the stage after the listing would be packed by
    // "File /r" but unknown to the uninstaller.
    if (!listStage(layout.stageDir, layout, error))
        return false;
    const fs::path script = work / "installer.nsi";
    const std::string text = installerScript(layout);
    if (!Launcher::writeFileBytes(text.data(), text.size(), widePath(script).c_str())) {
        error = "cannot write " + script.string();
        return false;
    }
    // An older installer left at this path would pass the is_regular_file test below even if
    // makensis wrote nothing.
    fs::remove(layout.out, ec);
    if (!runProgram(release.makensis, {"-V2", "-NOCD", script.string()}, "build the installer",
                    error) ||
        !fs::is_regular_file(layout.out, ec)) {
        if (error.empty())
            error = "makensis wrote no installer";
        fs::remove(layout.out, ec);
        return false;
    }
    // Signing comes last because the signature covers the finished file's bytes. If it fails, the
    // unsigned installer is deleted, so that it is not mistaken for a finished one.
    if (release.signing && !signExecutable(*release.signing, layout.out, error)) {
        fs::remove(layout.out, ec);
        return false;
    }
    return true;
}

}  // namespace tools
