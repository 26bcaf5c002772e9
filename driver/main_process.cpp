#include "driver/main_process.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>

#include "apply/file_ops.h"
#include "config/config.h"
#include "config/storage_layout.h"
#include "core/build_info.h"
#include "core/file_error_sink.h"
#include "core/log.h"
#include "core/strings.h"
#include "core/system_info.h"
#include "driver/app_environment.h"
#include "driver/installation_lock.h"
#include "driver/log_file_sink.h"
#include "driver/player_texts.h"
#include "events/event.h"
#include "platform/env.h"
#include "platform/files.h"
#include "util/owner.h"

namespace Launcher {
namespace {
std::atomic<MainProcess*>& currentDriverSlot() {
    static std::atomic<MainProcess*> slot{nullptr};
    return slot;
}
}  // namespace

MainProcess* MainProcess::current() {
    return currentDriverSlot().load();
}

MainProcess::MainProcess(RunStages stages) : stages_(std::move(stages)) {
    updateSteps_ = stages_.updateSteps;
    currentDriverSlot().store(this);
}

MainProcess::~MainProcess() {
    if (worker_.joinable())
        worker_.join();
    MainProcess* self = this;
    currentDriverSlot().compare_exchange_strong(self, nullptr);
}

void MainProcess::cancelAll() {
    Pool::cancelAll();
}

void MainProcess::reportExit(RESULT_CODE code) {
    if (exitReported_)
        return;
    exitReported_ = true;
    Event event("track", "launcher.exit");
    event.setString("result", ResultCodeName(code));
    stages_.addVersionFields(event);
    enQueue(event, true);
}

RESULT_CODE MainProcess::awake() {
    if (awakeDone_)
        return configResult_;
    awakeDone_ = true;
    configResult_ = loadConfig();
    static std::once_flag sinkOnce;
    std::call_once(sinkOnce, [] {
        _Util::addLogSink(
            [](_Util::LogLevel level, const char* text) { logFileSink()(level, text); });
    });
    logMessage("launcher awake : CI_BUILD_VERSION %s, LauncherPath : %s", kBuildVersion,
               toUtf8(launcherDir()).c_str());
    return configResult_;
}

int MainProcess::start() {
    if (started_)
        return 0;
    if (!acquireInstanceLock())
        return 1;
    RESULT_CODE code = awake();
    if (code != SUCCESS) {
        if (code == INVALID_BRAND)
            showError(L"Invalid brand");
        else if (code == INVALID_ENVIRONMENT)
            showError(L"Invalid environment");
        else
            showFatal(code);
        return 1;
    }
    if (!loadUrlConfig()) {
        showFatal(FAIL_TO_LOAD_URL_CONFIG);
        return 1;
    }
    installCommonFields();
    stages_.startServices(*this);
    queueStartEvent();
    setFileErrorSink([](const char* where, long c, const char* desc) {
        if (MainProcess* driver = MainProcess::current())
            driver->onFileError(where, c, desc);
    });
    started_ = true;
    return 0;
}

bool MainProcess::needElevation(UPDATE kind) {
    const bool need = checkWritable(kind) == 1;
    if (need)
        unwritableKind_.store(kind);
    return need;
}

int MainProcess::checkWritable(UPDATE) {
    return 0;
}

RESULT_CODE MainProcess::dispatchResult(RESULT_CODE code) {
    switch (code) {
        case SUCCESS:
        case RUNNING_GAME:
            return runApp();
        case NEED_RERUN:
        case NEED_RERUN_IN_APPDATA: {
            const RelaunchChain chain = relaunchChain();
            if (chain.generation > 0)
                return dispatchRepeatedRerun(code, chain);
            releaseInstanceLock();
            const Args args{relaunchWord(chain.next())};
            RESULT_CODE r = code == NEED_RERUN ? rerunLauncher(args) : rerunStorageLauncher(args);
            return r == SUCCESS ? RESTART : r;
        }
        default:
            return code;
    }
}

RESULT_CODE MainProcess::dispatchRepeatedRerun(RESULT_CODE code, const RelaunchChain& chain) {
    UPDATE unwritable = code == NEED_RERUN ? unwritableKind() : static_cast<UPDATE>(0);
    // The relaunch itself must not ask for a second elevation either.
    if (code == NEED_RERUN && unwritable == 0 && needElevation(launcher))
        unwritable = launcher;
    if (chain.generation >= kMaxRelaunches)
        return endRelaunchChain(unwritable, "the last relaunch");
    if (unwritable != 0) {
        // The right to write is asked for once per start by the player.
        if (chain.elevated)
            return endRelaunchChain(unwritable, "an elevated relaunch");
        logMessage("rerun cannot write %s : ask for elevation",
                   toUtf8(componentDir(unwritable)).c_str());
        releaseInstanceLock();
        RESULT_CODE r = elevateLauncher({relaunchWord(chain.next(true))});
        return r == SUCCESS ? RESTART : r;
    }
    // Only a change this process made can make the next one end differently: the launcher
    // replaced itself, or copied itself to where it runs from now on.
    if (code == NEED_RERUN && !isUpdated(launcher))
        return endRelaunchChain(unwritable, "a relaunch that changed nothing");
    releaseInstanceLock();
    const Args args{relaunchWord(chain.next())};
    RESULT_CODE r = code == NEED_RERUN ? rerunLauncher(args) : rerunStorageLauncher(args);
    return r == SUCCESS ? RESTART : r;
}

RESULT_CODE MainProcess::endRelaunchChain(UPDATE unwritable, const char* why) {
    const std::string folder = toUtf8(componentDir(unwritable != 0 ? unwritable : launcher));
    setFatalDetail(unwritable != 0
                       ? "The launcher cannot write to the folder " + folder
                       : "The launcher cannot finish its update in the folder " + folder);
    logMessage("rerun needs a rerun again after %s : %s", why, folder.c_str());
    return NEED_RERUN;
}

RelaunchChain MainProcess::relaunchChain() {
    return RelaunchChain{};
}

void MainProcess::setFatalDetail(std::string text) {
    std::lock_guard lock(fatalDetailMutex_);
    fatalDetail_ = std::move(text);
}

std::string MainProcess::fatalDetail() const {
    std::lock_guard lock(fatalDetailMutex_);
    return fatalDetail_;
}

void MainProcess::onUpdated(UPDATE) {}

void MainProcess::onUpdatesFinished() {}

void MainProcess::onFileError(const char* where, long code, const char* desc) {
    if (!where)
        return;
    Event event("error", "FileError");
    event.setString("where", where).setInt64("code", code).setString("desc", desc);
    enQueue(event);
}

void MainProcess::backgroundChanged() {}

const char* MainProcess::checkUpdatePath(UPDATE kind, const CVersionInfo& local,
                                         const CVersionInfo& remote) {
    return stages_.updatePathCheck(kind, local, remote);
}

void MainProcess::showError(const wchar_t* text) {
    showMessage(L"Error", text);
}

void MainProcess::showFatal(RESULT_CODE code) {
    if (code == SUCCESS || code == USERCANCELED || code == RESTART || code == RUNNING_GAME)
        return;
    // A launcher that waited in vain for another one to finish failed at nothing.
    std::string text = code == kInstallationBusy
                           ? busyInstallationText()
                           : std::string("Fatal error ") + ResultCodeName(code);
    std::string detail = code == kInstallationBusy ? std::string() : fatalDetail();
    if (detail.empty() && code != kInstallationBusy)
        detail = playerText(code, Config::instance().language);
    if (!detail.empty())
        text += "\n" + detail;
    std::string puid = stages_.currentPuid();
    if (!puid.empty())
        text += "\nPID: " + puid;
    std::wstring wide = fromUtf8(text);
    showError(wide.c_str());
}

RESULT_CODE MainProcess::onLaunchedFromLoader() {
    return SUCCESS;
}

RESULT_CODE MainProcess::runApp() {
    return runAppWithEnvironment(*this);
}

RESULT_CODE MainProcess::loadConfig() {
    return stages_.loadConfig();
}

std::string MainProcess::defaultUrlConfigText() {
    return stages_.defaultUrlConfigText();
}

void MainProcess::setChildEnv(const wchar_t* name, const wchar_t* value) {
    if (!name)
        return;
    if (value && *value)
        childEnv_[name] = value;
    else
        childEnv_.erase(name);
}

bool MainProcess::loadUrlConfig() {
    return stages_.loadUrlConfig(defaultUrlConfigText(), *this);
}

void MainProcess::startWorker() {
    if (worker_.joinable())
        return;
    try {
        worker_ = std::thread([this] { runWorker(); });
    } catch (const std::system_error& e) {
        // Without the worker nothing would ever close the window.
        logMessage("fail to start the update thread : %s", e.what());
        std::terminate();
    }
}

void MainProcess::joinWorker() {
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
}

void MainProcess::runWorker() {
    static std::once_flag envOnce;
    static bool launchedFromLoader = false;
    std::call_once(envOnce, [] {
        auto v = platform::getEnvWide(L"CF_LAUNCH_FROM_LOADER");
        launchedFromLoader = v && !v->empty();
        if (launchedFromLoader)
            platform::unsetEnv(L"CF_LAUNCH_FROM_LOADER");
    });
    RESULT_CODE r = SUCCESS;
    bool skipUpdate = false;
    if (launchedFromLoader) {
        onLaunchedFromLoader();
    } else {
        r = checkGameRunning();
        skipUpdate = r != SUCCESS;
    }
    if (!skipUpdate) {
        {
            // Released before the result is dispatched: a relaunch must find it free.
            // Another launcher updating the same installation is waited for.
            CInstallationLock installation;
            r = installation.acquireWaiting(*this);
            if (r == SUCCESS) {
                r = runUpdateSequence();
                if (r == SUCCESS)
                    stages_.afterSuccessfulUpdate(*this);
            }
        }
        cancelAll();
        stages_.clearUpdateLoaders();
    }
    postResult(r);
}

RESULT_CODE MainProcess::runUpdateSequence() {
    for (const UpdateStep& step : updateSteps_) {
        RESULT_CODE r = step ? step(*this) : SUCCESS;
        if (r != SUCCESS)
            return r;
        if (cancelRequested())
            return USERCANCELED;
    }
    removeAll(tmpDir());
    setProgress(1.0f);
    onUpdatesFinished();
    return SUCCESS;
}

void MainProcess::onWorkerResult(RESULT_CODE code) {
    logMessage("setPatchResult %s", ResultCodeName(code));
    RESULT_CODE dispatched = dispatchResult(code);
    reportExit(dispatched);
    showFatal(dispatched);
    closeWindow();
}

void MainProcess::onWindowDestroy() {
    if (closing_)
        return;
    closing_ = true;
    cancelAll();
    reportExit(cancelRequested() ? USERCANCELED : SUCCESS);
    joinWorker();
    // Nothing of the run touches the installation any more: another launcher may start
    // while the last telemetry post is still on its way.
    releaseInstanceLock();
    stages_.stopServices();
}

void MainProcess::installCommonFields() {
    setCommonField("LogSource", "TBX.launcher");
    setCommonField("GameCode", "AA");
    setCommonField("OS", "WIN");
    setCommonField("CIBuildVersion", kBuildVersion);
    stages_.installConfigCommonFields();
}

void MainProcess::queueStartEvent() {
    Event event("track", "launcher.start");
    event.setString("RunFilePath", toUtf8(launcherDir()))
        .setString("OSFullName", osFullName())
        .setString("OSVersion", osVersion())
        .setString("Architecture", "x86")
        .setInt64("OSBit", osBits());
    stages_.addConfigStartFields(event);
    stages_.addVersionFields(event);
    enQueue(event);
}

}  // namespace Launcher
