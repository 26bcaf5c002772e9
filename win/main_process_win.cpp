#include "win/main_process_win.h"

#include "apply/file_ops.h"
#include "config/config.h"
#include "config/storage_layout.h"
#include "core/components.h"
#include "core/log.h"
#include "core/strings.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/process.h"
#include "platform/text.h"
#include "telemetry/reg_editor.h"
#include "update/version_info.h"
#include "util/owner.h"
#include "win/app_launch.h"
#include "win/app_loader_check.h"
#include "win/run_stages.h"

namespace Launcher {
namespace {

constexpr const wchar_t kPatchLibrary[] = L"expapply.dll";
constexpr const char kInstallerMarkerValue[] = "new_installed";
constexpr const char kInstallerMarkerData[] = "ok";
constexpr const wchar_t kWriteTestName[] = L"_check4write";
constexpr const wchar_t kLauncherFile[] = L"launcher.exe";
constexpr const wchar_t kRelocationFolder[] = L"bin";

bool installerMarkerSet() {
    const Config& config = Config::instance();
    const std::string key =
        std::string(kVendorRegistryKey) + "\\" + config.clientId + "\\" + config.pathId;
    return CRegEditor::readString(key, kInstallerMarkerValue) == kInstallerMarkerData;
}

}  // namespace

bool isElevated() {
    return platform::isProcessElevated();
}

CMainProcess_Win::CMainProcess_Win(const wchar_t* commandLine)
    : MainProcess(launcherRunStages()),
      CLauncherWnd(static_cast<MainProcess&>(*this)),
      commandLine_(commandLine) {}

CMainProcess_Win::~CMainProcess_Win() {
    // The worker posts to the window half, which goes first: it must be gone by now.
    joinWorker();
}

void CMainProcess_Win::reportExit(RESULT_CODE code) {
    MainProcess::reportExit(code);
    sweepDeleteFiles(launcherDir());
}

int CMainProcess_Win::start() {
    if (started())
        return 0;
    if (int r = MainProcess::start(); r != 0)
        return r;
    startWindowsPart();
    return 0;
}

void CMainProcess_Win::startWindowsPart() {
    // The worker asks first thing; the answer is ready by then.
    runningCheck_.begin(loaderDir());
    if (installerMarkerSet())
        setChildEnv(L"CV_ENV_IS_NEW_INSTALLED", L"yes");
    // Kept loaded for the rest of the process. Without it the launcher's own update must be a
    // full package, which brings the library back.
    if (!platform::loadLibrary(kPatchLibrary)) {
        logMessage("expapply.dll cannot loaded. rtpatch disabled. force to run self update");
        CVersionInfo::instance(launcher).version.clear();
    }
    // As the driver received it: the text a relaunch or a support case has to go by.
    logMessage("command line : %s", toUtf8(commandLine_ ? commandLine_ : L"").c_str());
    logMessage("running mode: %s", isElevated() ? "admin" : "normal");
    for (const ComponentRow& row : components())
        logMessage("%s update path : %s", row.label, toUtf8(componentDir(row.kind)).c_str());
    sweepDeleteFiles(launcherDir());
}

int CMainProcess_Win::checkWritable(UPDATE kind) {
    if (isElevated())
        return 2;
    const std::wstring dir = componentDir(kind);
    if (dir.size() < 4)
        return 0;
    const std::wstring name = makeTempName((dir + kWriteTestName).c_str());
    if (name.empty())
        return 0;
    bool opened = false;
    {
        _Util::FilePtr file(platform::openFile(name, "ab"));
        if (file) {
            opened = true;
            std::fflush(file.get());
        }
    }
    removeFile(name.c_str());
    return opened ? 0 : 1;
}

void CMainProcess_Win::onFileError(const char* where, long code, const char* desc) {
    if (!where)
        return;
    // A file still in use stays for a later sweep; that is not worth an event.
    if (platform::asciiEqualsIgnoreCase(where, "remove") && platform::isAccessDenied(code))
        return;
    // The platform layer reports its texts in UTF-8 already.
    MainProcess::onFileError(where, code, desc);
}

bool CMainProcess_Win::acquireInstanceLock() {
    return instanceLock_.acquire(commandLine_);
}

void CMainProcess_Win::releaseInstanceLock() {
    instanceLock_.release();
}

void CMainProcess_Win::showMessage(const wchar_t* caption, const wchar_t* text) {
    showMessageBox(caption, text);
}

MainProcess::Args CMainProcess_Win::commandLineArgs() {
    Args args;
    if (!commandLine_)
        return args;
    std::wstring current;
    for (const wchar_t* p = commandLine_; *p; ++p) {
        if (*p == L' ') {
            if (!current.empty())
                args.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(*p);
        }
    }
    if (!current.empty())
        args.push_back(std::move(current));
    return args;
}

RESULT_CODE CMainProcess_Win::checkGameRunning() {
    return runningCheck_.running(loaderDir()) ? RUNNING_GAME : SUCCESS;
}

RESULT_CODE CMainProcess_Win::rerunLauncher(const Args& args) {
    // The relaunch through the elevation prompt says so, so that it never asks again.
    if (needElevation(launcher))
        return elevateLauncher({elevatedRelaunchWord(args.empty() ? L"" : args.front())});
    const std::wstring joined = joinArgs(args);
    return runProcess(launcherDir(), kLauncherFile, joined.c_str(), nullptr);
}

RESULT_CODE CMainProcess_Win::elevateLauncher(const Args& args) {
    const std::wstring joined = joinArgs(args);
    return runProcess(nullptr, exePath(), joined.c_str(), platform::kVerbRunAs);
}

RelaunchChain CMainProcess_Win::relaunchChain() {
    return relaunchChainOf(commandLine_).value_or(RelaunchChain{});
}

RESULT_CODE CMainProcess_Win::rerunStorageLauncher(const Args& args) {
    const std::wstring joined = joinArgs(args);
    const std::wstring bin =
        withTrailingSeparator(brandStorageDir() + std::wstring(kRelocationFolder));
    return runProcess(bin.c_str(), kLauncherFile, joined.c_str(), nullptr);
}

RESULT_CODE CMainProcess_Win::runAppLoader(const Args& args) {
    const std::wstring joined = joinArgs(args);
    // Elevated only to update: the game runs as the player, without those rights (input of
    // overlays and hotkeys is not blocked, and a standard user who typed an administrator's
    // password keeps their own profile and saves).
    if (relaunchChain().elevated && isElevated())
        return runProcessAsPlayer(loaderDir(), kAppLoaderFile, joined.c_str());
    return runProcess(loaderDir(), kAppLoaderFile, joined.c_str(), nullptr);
}

}  // namespace Launcher
