/*
 * The base class runs its stages and calls the overrides here, which answer from the public fields
 * a test sets beforehand. Most operations append their name to one shared list, so a test can
 * check their order across the whole run; messages, progress fractions and posted results go to
 * lists of their own. A few queries, such as the one for the command line, leave no record.
 */
#pragma once
// A driver for tests: every operation the concrete driver supplies is recorded or configurable.
#include <functional>
#include <string>
#include <vector>

#include "config/resources.h"
#include "driver/main_process.h"
#include "win/run_stages.h"

namespace testsupport {

class TestDriver : public Launcher::MainProcess {
public:
    using RESULT_CODE = Launcher::RESULT_CODE;

    // The launcher's own wiring, so that a test runs the stages the program runs.
    TestDriver() : MainProcess(Launcher::launcherRunStages()) {}

    // Configuration of the stubs.
    bool lockAvailable = true;
    int writable = 0;  // checkWritable's answer
    RESULT_CODE configResult = Launcher::SUCCESS;
    RESULT_CODE gameRunning = Launcher::SUCCESS;
    // Shared by the plain, storage and elevated relaunches; `calls` tells which of them ran.
    RESULT_CODE rerunResult = Launcher::SUCCESS;
    // Answers both runApp and runAppLoader, of which only runApp is recorded in `calls`.
    RESULT_CODE appResult = Launcher::SUCCESS;
    Launcher::RelaunchChain chain;

    // What happened.
    std::vector<std::string> calls;
    std::vector<std::pair<std::wstring, std::wstring>> messages;  // caption, text
    std::vector<float> progress;
    std::vector<RESULT_CODE> posted;
    // One entry for each relaunch of any of the three kinds, in the same order as their names in
    // `calls`.
    std::vector<Args> rerunArgs;

    // Replaces one stage of the launcher's wiring and leaves the others real. It cannot add a
    // stage: an index that does not exist throws std::out_of_range.
    void setStep(size_t index, UpdateStep step) { updateSteps_.at(index) = std::move(step); }

    // The base class still does the real cancelling. The name is recorded first, so whatever that
    // triggers comes after it in `calls`.
    void cancelAll() override {
        calls.push_back("cancelAll");
        MainProcess::cancelAll();
    }
    int checkWritable(Launcher::UPDATE) override { return writable; }
    RESULT_CODE loadConfig() override {
        calls.push_back("loadConfig");
        return configResult;
    }
    // Reads the launcher's real built-in resource rather than a configurable text.
    std::string defaultUrlConfigText() override {
        return Launcher::loadResourceText(Launcher::kUrlConfigResource);
    }
    void postResult(RESULT_CODE code) override { posted.push_back(code); }
    // Called with every progress fraction when set (a child test stops there to be killed).
    std::function<void(float)> onProgress;
    // The fraction is stored before the hook runs, so inside the hook `progress.back()` is already
    // the current one.
    void setProgress(float fraction) override {
        progress.push_back(fraction);
        if (onProgress)
            onProgress(fraction);
    }
    // The attempt is recorded even when `lockAvailable` is false, so an acquire in `calls` does
    // not prove that the lock was granted.
    bool acquireInstanceLock() override {
        calls.push_back("acquireInstanceLock");
        return lockAvailable;
    }
    void releaseInstanceLock() override { calls.push_back("releaseInstanceLock"); }
    void setBusyAnimation(bool on) override { calls.push_back(on ? "busy:on" : "busy:off"); }
    // A null caption or text is stored as an empty string, since a std::wstring must not be built
    // from a null pointer.
    void showMessage(const wchar_t* caption, const wchar_t* text) override {
        messages.emplace_back(caption ? caption : L"", text ? text : L"");
    }
    void closeWindow() override { calls.push_back("closeWindow"); }
    Args commandLineArgs() override { return {}; }
    RESULT_CODE checkGameRunning() override {
        calls.push_back("checkGameRunning");
        return gameRunning;
    }
    RESULT_CODE onLaunchedFromLoader() override {
        calls.push_back("onLaunchedFromLoader");
        return Launcher::SUCCESS;
    }
    RESULT_CODE rerunLauncher(const Args& args) override {
        calls.push_back("rerunLauncher");
        rerunArgs.push_back(args);
        return rerunResult;
    }
    RESULT_CODE rerunStorageLauncher(const Args& args) override {
        calls.push_back("rerunStorageLauncher");
        rerunArgs.push_back(args);
        return rerunResult;
    }
    RESULT_CODE elevateLauncher(const Args& args) override {
        calls.push_back("elevateLauncher");
        rerunArgs.push_back(args);
        return rerunResult;
    }
    Launcher::RelaunchChain relaunchChain() override { return chain; }
    RESULT_CODE runAppLoader(const Args&) override { return appResult; }
    RESULT_CODE runApp() override {
        calls.push_back("runApp");
        return appResult;
    }
};

}  // namespace testsupport
