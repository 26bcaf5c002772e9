#pragma once
// The concrete driver of the launcher: the run's driver and its splash window in one object.
// It adds the operating-system side of the run: the single-instance lock with its wait after
// a relaunch, the brand configuration sources, the write test, relaunching itself, message
// boxes, the installer marker, the patch-library probe and the app loader hand-off.
#include <string>

#include "driver/main_process.h"
#include "win/app_loader_check.h"
#include "win/instance_lock.h"
#include "win/launcher_wnd.h"

namespace Launcher {

class CMainProcess_Win : public MainProcess, public CLauncherWnd {
public:
    // `commandLine` is the command line without the program name; it is not copied and must
    // outlive the driver (null: none).
    explicit CMainProcess_Win(const wchar_t* commandLine);
    ~CMainProcess_Win() override;

    // MainProcess.
    void reportExit(RESULT_CODE code) override;
    int start() override;
    int checkWritable(UPDATE kind) override;
    void postResult(RESULT_CODE code) override { CLauncherWnd::postResult(code); }
    void setProgress(float fraction) override { CLauncherWnd::setProgress(fraction); }
    void onFileError(const char* where, long code, const char* desc) override;
    void backgroundChanged() override { CLauncherWnd::backgroundChanged(); }
    bool acquireInstanceLock() override;
    void releaseInstanceLock() override;
    void setBusyAnimation(bool on) override { CLauncherWnd::setBusyAnimation(on); }
    void showMessage(const wchar_t* caption, const wchar_t* text) override;
    void closeWindow() override { CLauncherWnd::closeWindow(); }
    Args commandLineArgs() override;
    RESULT_CODE checkGameRunning() override;
    RESULT_CODE rerunLauncher(const Args& args) override;
    RESULT_CODE rerunStorageLauncher(const Args& args) override;
    RESULT_CODE elevateLauncher(const Args& args) override;
    RelaunchChain relaunchChain() override;
    RESULT_CODE runAppLoader(const Args& args) override;

    bool holdsInstanceLock() const { return instanceLock_.held(); }

private:
    // The Windows part of start, after the base part succeeded.
    void startWindowsPart();

    CInstanceLock instanceLock_;
    const wchar_t* commandLine_;
    AppLoaderRunningCheck runningCheck_;
};

// True when the process runs with administrator rights; failures count as not elevated.
bool isElevated();

}  // namespace Launcher
