#pragma once
// The abstract driver of one launcher run: stage order, once-flags, the child environment
// and the registry of cancellable operations. Everything bound to the operating system or the
// window is a virtual operation of the concrete driver.
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/relaunch_chain.h"
#include "core/result_codes.h"
#include "core/run_services.h"
#include "core/run_stages.h"
#include "core/update_kind.h"
#include "util/cancel.h"

namespace Launcher {

class CVersionInfo;

class MainProcess : public _Util::CCancelObj::Pool, public RunServices {
public:
    using Args = std::vector<std::wstring>;
    using UpdateStep = RunStages::UpdateStep;
    static constexpr size_t kUpdateStepCount = RunStages::kUpdateStepCount;

    // `stages` is what each stage of the run does (every member set).
    explicit MainProcess(RunStages stages);
    MainProcess(const MainProcess&) = delete;
    MainProcess& operator=(const MainProcess&) = delete;

    // Virtual operations in slot order (cancelAll comes first, from the pool).
    void cancelAll() override;
    ~MainProcess() override;
    virtual void reportExit(RESULT_CODE code);
    virtual RESULT_CODE awake();
    virtual int start();
    bool needElevation(UPDATE kind) override;
    // 0 writable, 1 not writable, 2 already elevated.
    virtual int checkWritable(UPDATE kind);
    virtual void postResult(RESULT_CODE code) = 0;
    virtual RESULT_CODE dispatchResult(RESULT_CODE code);
    void setProgress(float fraction) override = 0;
    virtual void onUpdated(UPDATE kind);
    virtual void onUpdatesFinished();
    virtual void onFileError(const char* where, long code, const char* desc);
    void backgroundChanged() override;
    // Null when the component may be updated in place, else the reason.
    const char* checkUpdatePath(UPDATE kind, const CVersionInfo& local,
                                const CVersionInfo& remote) override;
    virtual bool acquireInstanceLock() = 0;
    virtual void releaseInstanceLock() = 0;
    void setBusyAnimation(bool on) override = 0;
    virtual void showMessage(const wchar_t* caption, const wchar_t* text) = 0;
    virtual void showError(const wchar_t* text);
    virtual void showFatal(RESULT_CODE code);
    virtual void closeWindow() = 0;
    virtual Args commandLineArgs() = 0;
    virtual RESULT_CODE checkGameRunning() = 0;
    virtual RESULT_CODE onLaunchedFromLoader();
    virtual RESULT_CODE rerunLauncher(const Args& args) = 0;
    virtual RESULT_CODE rerunStorageLauncher(const Args& args) = 0;
    // Starts the launcher's own executable with `args` through the elevation prompt.
    // SUCCESS, USERCANCELED when the prompt was declined, or the start's failure.
    virtual RESULT_CODE elevateLauncher(const Args& args) = 0;
    // Where this process stands in the chain of relaunches. Base: started by the player.
    virtual RelaunchChain relaunchChain();
    virtual RESULT_CODE runAppLoader(const Args& args) = 0;
    virtual RESULT_CODE runApp();
    virtual RESULT_CODE loadConfig();
    virtual std::string defaultUrlConfigText();
    void setChildEnv(const wchar_t* name, const wchar_t* value) override;

    // The URL configuration load at start.
    bool loadUrlConfig();
    void markUpdated(UPDATE kind) override {
        updatedKinds_.insert(kind);
        onUpdated(kind);
    }
    bool isUpdated(UPDATE kind) const { return updatedKinds_.count(kind) != 0; }
    // The last component whose folder needElevation found not writable; 0 when none.
    UPDATE unwritableKind() const { return static_cast<UPDATE>(unwritableKind_.load()); }
    // A line that showFatal adds below the code name, for a failure that needs explaining
    // (any thread); empty: none.
    void setFatalDetail(std::string text) override;

    // The update worker: starts once; join waits for it.
    void startWorker();
    void joinWorker();
    // The body of the worker thread (also callable directly by tests).
    void runWorker();
    // The seven update steps in order; the first non-zero result or a cancel ends it.
    RESULT_CODE runUpdateSequence();
    // On the window thread, when the worker's result arrives: log, dispatch, report, show,
    // close.
    void onWorkerResult(RESULT_CODE code);
    // Once, when the window goes away: cancel, report the exit, join the worker, stop the
    // reporter.
    void onWindowDestroy();

    void requestCancel() { cancelRequested_.store(true); }
    bool cancelRequested() const override { return cancelRequested_.load(); }
    _Util::CCancelObj::Pool* cancelPool() override { return this; }
    bool started() const { return started_; }
    bool exitReported() const { return exitReported_; }
    const std::map<std::wstring, std::wstring>& childEnv() const { return childEnv_; }

    // The process-wide current driver (null when none exists).
    static MainProcess* current();

protected:
    // Step i of the update sequence; the wiring's steps to begin with.
    std::array<UpdateStep, kUpdateStepCount> updateSteps_;
    bool closing_ = false;

private:
    void installCommonFields();
    void queueStartEvent();
    // NEED_RERUN or NEED_RERUN_IN_APPDATA in a process that is itself a relaunch: only what
    // makes progress is relaunched, and never more than kMaxRelaunches times.
    RESULT_CODE dispatchRepeatedRerun(RESULT_CODE code, const RelaunchChain& chain);
    // Ends the chain of relaunches with a line that names the folder.
    RESULT_CODE endRelaunchChain(UPDATE unwritable, const char* why);
    std::string fatalDetail() const;

    RunStages stages_;
    std::map<std::wstring, std::wstring> childEnv_;
    std::unordered_set<int> updatedKinds_;
    std::thread worker_;
    std::atomic<bool> cancelRequested_{false};
    bool started_ = false;
    bool exitReported_ = false;
    bool awakeDone_ = false;
    RESULT_CODE configResult_ = SUCCESS;
    std::atomic<int> unwritableKind_{0};
    mutable std::mutex fatalDetailMutex_;
    std::string fatalDetail_;
};

}  // namespace Launcher
