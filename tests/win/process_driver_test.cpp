// The concrete driver in the test process: start's own steps, the write test, the file-error
// filter, the command line, relaunching and the app loader checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "config/config_loader.h"
#include "config/storage_layout.h"
#include "core/strings.h"
#include "events/event_queue.h"
#include "platform/env.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/seam/platform_seam.h"
#include "telemetry/log_reporter.h"
#include "tests/support/executable_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_probe.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_layout.h"
#include "update/version_info.h"
#include "win/app_launch.h"
#include "win/app_loader_check.h"
#include "win/main_process_win.h"

namespace Launcher {
namespace {

namespace fs = std::filesystem;
using platform::seam::Call;
using testsupport::LogCapture;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// A program that records its arguments and working directory into `record`: a copy of the
// probe, told where to write by a variable its parent's children inherit.
void writeRecorder(testsupport::ScopedEnv& env, const fs::path& program, const fs::path& record) {
    // copy_file does not create missing folders, so the parent has to exist first.
    fs::create_directories(program.parent_path());
    fs::copy_file(testsupport::kProcessProbe, program, fs::copy_options::overwrite_existing);
    // The variable is set in the test's own process, where programs started later inherit it; the
    // fixture takes it back in TearDown.
    env.set(L"LAUNCHER_PROBE_RECORD", record.wstring());
}

// Polls for up to 500 * 10 ms = 5 seconds. The file can exist while the program is still writing
// it, so a closing line break marks it as finished. On a timeout the result is an empty string,
// which fails the caller's comparison.
std::string waitForFile(const fs::path& path) {
    for (int i = 0; i < 500; ++i) {
        if (fs::exists(path)) {
            std::string text = readFile(path);
            if (!text.empty() && text.back() == '\n')
                return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::string();
}

// The events queued since the last call, as their JSON texts.
std::vector<std::string> takeEvents() {
    // Taking the events empties the queue, so a later call sees nothing from earlier steps.
    auto queued = EventQueue::instance().takeQueued();
    return std::vector<std::string>(queued.begin(), queued.end());
}

// Looks for the text "LogName":"name" in the JSON, closing quote included, so a longer name with
// the same beginning does not count. The JSON has to be written without blanks around the colon.
size_t countEvents(const std::vector<std::string>& events, const std::string& name) {
    return std::count_if(events.begin(), events.end(), [&name](const std::string& e) {
        return e.find("\"LogName\":\"" + name + "\"") != std::string::npos;
    });
}

// Gives each test an installation folder, a registry and named locks of its own and an account
// that counts as not elevated. Much of this is state of the whole process, such as environment
// variables, faults and the elevation override, so TearDown has to undo it or it would leak into
// the next test.
class ProcessDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        layout_ = &testsupport::installTestLayout();
        // Registry and locks are redirected before any driver is started, so start finds the
        // test's marker value and cannot meet the lock of a real launcher.
        testsupport::redirectRegistry(env_, (layout_->root / "config").wstring());
        registry_ = layout_->root / "config" / "hkcu";
        std::filesystem::permissions(runtimeDir_.path(), std::filesystem::perms::owner_all);
        testsupport::isolateNamedLocks(env_, runtimeDir_.path().wstring());
        // Fixed to false so that the results do not depend on the account the tests run under.
        platform::seam::setElevated(false);
        ASSERT_EQ(loadEmbeddedConfig(), SUCCESS);
        // Throws away events queued during the set-up or left by an earlier test, so that later
        // counts start at zero.
        takeEvents();
    }
    void TearDown() override {
        LogReporter::instance().stopReporter();
        platform::seam::clearFaults();
        platform::seam::setElevated(std::nullopt);
        env_.restore();
        // With an error code the removals do not throw, and a path that does not exist is no
        // error, so tests that created none of these files pass through here too.
        std::error_code ec;
        fs::remove_all(layout_->launcher / "Loader", ec);
        fs::remove(layout_->launcher / "launcher.exe", ec);
        fs::remove_all(fs::path(brandStorageDir()) / "bin", ec);
        fs::remove_all(registry_, ec);
    }

    // Where the redirected registry keeps the marker as a file, which lets a test remove it. On
    // Windows the value is not a file, and the test below switches to a fresh registry instead.
    fs::path markerFile() const {
        return registry_ / "Software" / "Varnell" / "CORVCOM" / "CORVCOM" / "new_installed";
    }

    const testsupport::TestLayout* layout_ = nullptr;
    fs::path registry_;
    testsupport::ScopedEnv env_;
    TempDir runtimeDir_;
    TempDir scratch_;
};

TEST_F(ProcessDriverTest, TheInstallerMarkerCountsOnlyAsTheTwoBytesOk) {
    struct Case {
        const char* name;
        std::optional<std::string> data;
        bool set;
    } cases[] = {
        {"two bytes", std::string("ok"), true},
        {"with its terminating NUL", std::string("ok\0", 3), false},
        {"upper case", std::string("OK"), false},
        {"empty", std::string(), false},
        {"missing", std::nullopt, false},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        // Removes the value stored by the case before; otherwise the "missing" case would still
        // find one.
        fs::remove(markerFile(), ec);
#ifdef _WIN32
        // No file to remove there: each case gets a registry of its own.
        testsupport::redirectRegistry(env_, (layout_->root / "config" / c.name).wstring());
#endif
        if (c.data)
            testsupport::storeRegistryValue(layout_->root / "config",
                                            "Software\\Varnell\\CORVCOM\\CORVCOM", "new_installed",
                                            *c.data);
        // The driver lives for one round of the loop. One still alive would hold the instance
        // lock, and the next start would return 1.
        CMainProcess_Win driver(nullptr);
        ASSERT_EQ(driver.start(), 0) << c.name;
        EXPECT_EQ(driver.childEnv().count(L"CV_ENV_IS_NEW_INSTALLED"), c.set ? 1u : 0u) << c.name;
        if (c.set) {
            EXPECT_EQ(driver.childEnv().at(L"CV_ENV_IS_NEW_INSTALLED"), L"yes");
        }
    }
}

TEST_F(ProcessDriverTest, StartProbesThePatchLibraryLogsTheModeAndPathsAndSweeps) {
    // A reference to the version shared by the whole process, which start empties when the patch
    // library cannot be loaded. The saved text is put back after both starts so that later tests
    // find it unchanged.
    std::string& launcherVersion = CVersionInfo::instance(launcher).version;
    const std::string savedVersion = launcherVersion;
    // Stands for a leftover of an earlier self update, which start has to sweep away.
    writeFile(layout_->launcher / "launcher.exe.delete00", "old");
    platform::seam::injectFault({Call::loadLibrary, L"expapply", 0, -1});
    // The capture begins before start, because the lines checked below are written during it.
    LogCapture log;
    {
        // The block ends this driver and with it the instance lock, which the second driver
        // further down needs.
        CMainProcess_Win driver(nullptr);
        ASSERT_EQ(driver.start(), 0);
        EXPECT_TRUE(driver.started());
        EXPECT_TRUE(driver.holdsInstanceLock());
        // A second start does nothing.
        EXPECT_EQ(driver.start(), 0);
    }
    EXPECT_TRUE(
        log.contains("expapply.dll cannot loaded. rtpatch disabled. force to run self update"));
    EXPECT_TRUE(launcherVersion.empty()) << "the launcher's own update must be a full package";
    launcherVersion = savedVersion;
    EXPECT_TRUE(log.contains("running mode: normal"));
    // The logged paths end with the platform's separator, so it is built into the expected text.
    const std::string sep(1, static_cast<char>(platform::kPathSeparator));
    const std::string dir = layout_->launcher.string() + sep;
    EXPECT_TRUE(log.contains("launcher update path : " + dir));
    EXPECT_TRUE(log.contains("app loader update path : " + dir + "Loader" + sep));
    EXPECT_TRUE(log.contains("app game update path : " + dir + "Game" + sep));
    EXPECT_FALSE(fs::exists(layout_->launcher / "launcher.exe.delete00"));
    auto lines = log.lines();
    // start was called twice on the first driver; a single line shows that the second call skipped
    // the work.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "running mode: normal"), 1);

    platform::seam::setElevated(true);
    LogCapture admin;
    CMainProcess_Win driver(nullptr);
    ASSERT_EQ(driver.start(), 0);
    EXPECT_TRUE(admin.contains("running mode: admin"));
    // The library fault is still in place during the second start, which empties the version
    // again.
    launcherVersion = savedVersion;
}

TEST_F(ProcessDriverTest, StartWithoutTheLockEndsWithOneBeforeTheConfiguration) {
    // Has to stay alive while the second driver tries to start, since it holds the lock the second
    // one must fail to get.
    CMainProcess_Win first(nullptr);
    ASSERT_EQ(first.start(), 0);
    LogCapture log;
    CMainProcess_Win second(L"");
    EXPECT_EQ(second.start(), 1);
    EXPECT_FALSE(second.started());
    // The mode line is written later in a successful start, so its absence shows that the second
    // one stopped early.
    EXPECT_FALSE(log.contains("running mode: normal"));
}

// The answers are 0 for writable or nothing to test, 1 for not writable and 2 for not writable
// although already elevated. needElevation holds for 1 alone, because asking again would gain
// nothing when the process is elevated.
TEST_F(ProcessDriverTest, WriteTestWithItsTemporaryFile) {
    CMainProcess_Win driver(nullptr);
    EXPECT_EQ(driver.checkWritable(launcher), 0);
    EXPECT_FALSE(driver.needElevation(launcher));
    for (const auto& entry : fs::directory_iterator(layout_->launcher))
        EXPECT_EQ(entry.path().filename().string().find("_check4write"), std::string::npos)
            << "the test file is removed";

    // Fails the opening of files whose name contains this text, so the folder looks
    // write-protected while its real permissions stay as they are.
    platform::seam::injectFault({Call::openWrite, L"_check4write", 0, -1});
    EXPECT_EQ(driver.checkWritable(launcher), 1);
    EXPECT_TRUE(driver.needElevation(launcher));
    // No directory to test: nothing to elevate for.
    EXPECT_EQ(driver.checkWritable(Launcher::none), 0);

    platform::seam::setElevated(true);
    // The write fault from above is still active, so the change from 1 to 2 comes from the
    // elevation alone.
    EXPECT_EQ(driver.checkWritable(launcher), 2);
    EXPECT_FALSE(driver.needElevation(launcher));
}

// An event is dropped when access is denied during "remove", in either case of letters, or when
// the operation is null. The same code from another operation, or another code from "remove", is
// still reported.
TEST_F(ProcessDriverTest, FileErrorsOfRemovingAFileInUseAreNotReported) {
    CMainProcess_Win driver(nullptr);
    const long denied = platform::accessDeniedCode();
    struct Case {
        const char* where;
        long code;
        bool reported;
    } cases[] = {
        {"remove", denied, false}, {"REMOVE", denied, false},   {"remove", 2, true},
        {"copy", denied, true},    {"removeAll", denied, true}, {nullptr, denied, false},
    };
    for (const Case& c : cases) {
        driver.onFileError(c.where, c.code, "Permission denied");
        // takeEvents empties the queue in each round, so a count covers its own case only.
        EXPECT_EQ(countEvents(takeEvents(), "FileError"), c.reported ? 1u : 0u)
            << (c.where ? c.where : "null") << " " << c.code;
    }
}

TEST_F(ProcessDriverTest, CommandLineSplitsAtRunsOfBlanks) {
    // A null command line and an empty one both give no arguments, and blanks before or after the
    // words add no empty ones.
    EXPECT_EQ(CMainProcess_Win(nullptr).commandLineArgs(), MainProcess::Args{});
    EXPECT_EQ(CMainProcess_Win(L"").commandLineArgs(), MainProcess::Args{});
    EXPECT_EQ(CMainProcess_Win(L"  rerun   x y ").commandLineArgs(),
              (MainProcess::Args{L"rerun", L"x", L"y"}));
}

TEST_F(ProcessDriverTest, RelaunchStartsLauncherExeBesideItWithRerun) {
    const fs::path record = scratch_.path() / "rerun.txt";
    // A recorder takes the place of launcher.exe, so the relaunch starts it and leaves its
    // arguments and working directory in the file.
    writeRecorder(env_, layout_->launcher / "launcher.exe", record);
    CMainProcess_Win driver(nullptr);
    ASSERT_EQ(driver.start(), 0);
    EXPECT_EQ(driver.dispatchResult(NEED_RERUN), RESTART);
    // A lock still held at that moment could make the new launcher's start return 1.
    EXPECT_FALSE(driver.holdsInstanceLock()) << "released before the new process starts";
    // The record reads arguments, a bar, then the working directory. The expected folder is made
    // canonical so that symbolic links in the temporary path do not break the comparison.
    EXPECT_EQ(waitForFile(record), "rerun|" + fs::canonical(layout_->launcher).string() + "\n");
}

TEST_F(ProcessDriverTest, RelaunchOfAnUnwritableInstallationAsksForElevation) {
    writeRecorder(env_, layout_->launcher / "launcher.exe", scratch_.path() / "unused.txt");
    // The first fault makes the folder look unwritable, which leads to the elevated way of
    // starting. The second lets that start fail with the code for a declined prompt, so no real
    // prompt appears.
    platform::seam::injectFault({Call::openWrite, L"_check4write", 0, -1});
    platform::seam::injectFault({Call::startProcess, L"", platform::userCancelledCode(), 1});
    CMainProcess_Win driver(nullptr);
    LogCapture log;
    // The user declines the prompt.
    EXPECT_EQ(driver.dispatchResult(NEED_RERUN), USERCANCELED);
    EXPECT_TRUE(log.contains("runProcess : " + (layout_->launcher / "launcher.exe").string() +
                             "  rerun_elevated"))
        << "the running executable itself, by its full path, saying it is the elevated one";
    // Declining is the user's choice and is returned as USERCANCELED; it must not be counted as a
    // failed start.
    EXPECT_EQ(countEvents(takeEvents(), "FAIL_TO_RUN_PROCESS"), 0u);
}

// The command line tells a relaunch which one it is: a plain relaunch may still ask for
// elevation, the elevated one never starts another launcher.
TEST_F(ProcessDriverTest, ARelaunchThatCannotWriteAsksForElevationOnlyOnce) {
    writeRecorder(env_, layout_->launcher / "launcher.exe", scratch_.path() / "unused.txt");
    for (const wchar_t* line : {L"rerun", L"Rerun_Elevated"}) {
        platform::seam::injectFault({Call::openWrite, L"_check4write", 0, -1});
        platform::seam::injectFault({Call::startProcess, L"", platform::userCancelledCode(), 1});
        CMainProcess_Win driver(line);
        LogCapture log;
        ASSERT_TRUE(driver.needElevation(app_game));
        const bool plain = std::wstring(line) == L"rerun";
        EXPECT_EQ(driver.dispatchResult(NEED_RERUN), plain ? USERCANCELED : NEED_RERUN);
        EXPECT_EQ(log.contains("runProcess : " + (layout_->launcher / "launcher.exe").string() +
                               "  rerun_elevated_2"),
                  plain)
            << "the second relaunch of the chain";
        EXPECT_EQ(log.contains("runProcess : launcher.exe"), false) << "no plain relaunch";
        platform::seam::clearFaults();
    }
}

// A launcher elevated only to update (the relaunch through the elevation prompt) starts the
// app loader as the player; one the player started elevated, a plain relaunch and an
// elevated relaunch that has no rights start it as before. The start as the player fails
// here (this platform's stand-in cannot; a fault stands in for Windows without a desktop
// shell), so the app loader starts through the fallback, logged.
TEST_F(ProcessDriverTest, AnUpdateElevatedOnlyForItStartsTheAppLoaderAsThePlayer) {
    const fs::path loader = layout_->launcher / "Loader";
    const fs::path record = scratch_.path() / "loader.txt";
    writeRecorder(env_, loader / "ROviv.exe", record);
    struct Case {
        const wchar_t* commandLine;
        bool elevated;
        bool asPlayer;
    } cases[] = {
        {kElevatedRerunArgument, true, true},
        {nullptr, true, false},
        {L"rerun", true, false},
        {kElevatedRerunArgument, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.commandLine ? toUtf8(c.commandLine) : "(none)")
                                        << (c.elevated ? " elevated" : ""));
        platform::seam::setElevated(c.elevated);
        platform::seam::injectFault({Call::startProcessAsPlayer, L"", 1314, 1});
        std::error_code ec;
        fs::remove(record, ec);
        CMainProcess_Win driver(c.commandLine);
        LogCapture log;
        const int before = platform::seam::playerStarts();
        EXPECT_EQ(driver.runAppLoader({L"lang=\"en\""}), SUCCESS);
        EXPECT_EQ(platform::seam::playerStarts() - before, c.asPlayer ? 1 : 0);
        EXPECT_EQ(log.contains("runProcess as the player : ROviv.exe  lang=\"en\""), c.asPlayer);
        EXPECT_EQ(log.contains("cannot start as the player (error 522: injected failure); "
                               "starting with this process's rights"),
                  c.asPlayer);
        EXPECT_TRUE(log.contains("runProcess : ROviv.exe  lang=\"en\""));
        EXPECT_EQ(waitForFile(record), "lang=en|" + fs::canonical(loader).string() + "\n");
        platform::seam::clearFaults();
    }
}

TEST_F(ProcessDriverTest, StorageRelaunchStartsTheRelocatedCopy) {
    CMainProcess_Win driver(nullptr);
    const fs::path bin = fs::path(brandStorageDir()) / "bin";
    // Nothing has been copied to the storage folder yet, so the start has to stop at the missing
    // file and report its path.
    EXPECT_EQ(driver.rerunStorageLauncher({L"rerun"}), NOT_EXISTS_RUN_FILE);
    auto events = takeEvents();
    ASSERT_EQ(countEvents(events, "runProcess.notexist"), 1u);
    // JSON doubles a backslash, so a Windows path has to be escaped the same way before it can be
    // found in the event's text.
    std::string inJson;  // the path as the event's JSON text writes it
    for (char c : (bin / "launcher.exe").string())
        inJson += c == '\\' ? std::string("\\\\") : std::string(1, c);
    EXPECT_NE(events[0].find(inJson), std::string::npos) << events[0];

    const fs::path record = scratch_.path() / "storage.txt";
    // With the program in place the same relaunch succeeds, and the record shows that it ran in
    // the storage folder and not beside the first launcher.
    writeRecorder(env_, bin / "launcher.exe", record);
    EXPECT_EQ(driver.dispatchResult(NEED_RERUN_IN_APPDATA), RESTART);
    EXPECT_EQ(waitForFile(record), "rerun|" + fs::canonical(bin).string() + "\n");
}

TEST_F(ProcessDriverTest, StartFailuresOfTheSystemAreReportedWithTheirCode) {
    const fs::path program = scratch_.path() / "tool.exe";
    writeRecorder(env_, program, scratch_.path() / "tool.txt");
    // The injected code 2 must come out unchanged in the log line and in the event's "l@code"
    // field.
    platform::seam::injectFault({Call::startProcess, L"", 2, 1});
    LogCapture log;
    EXPECT_EQ(runProcess(scratch_.dir().c_str(), L"tool.exe", L"a b", nullptr),
              FAIL_TO_RUN_PROCESS);
    EXPECT_TRUE(log.contains("runProcess : tool.exe  a b"));
    EXPECT_TRUE(log.contains("ShellExecute Error 2"));
    auto events = takeEvents();
    ASSERT_EQ(countEvents(events, "FAIL_TO_RUN_PROCESS"), 1u);
    EXPECT_NE(events[0].find("\"s@file\":\"tool.exe\""), std::string::npos) << events[0];
    EXPECT_NE(events[0].find("\"l@code\":2"), std::string::npos) << events[0];

    // Directory given with extra separators; the file is found all the same.
    EXPECT_EQ(runProcess((scratch_.dir() + L"//").c_str(), L"tool.exe", L"", nullptr), SUCCESS);
    // Without a directory the file name has to carry the full path.
    EXPECT_EQ(runProcess(nullptr, program.wstring().c_str(), L"", nullptr), SUCCESS);
}

// Starts a copy of sleep named ROviv.exe in `dir` that runs for a few seconds.
void startSleepingLoader(const fs::path& dir) {
    fs::create_directories(dir);
    // The name matters, since the checks look for a running ROviv.exe and then compare its
    // directory.
    fs::copy_file(testsupport::kProcessProbe, dir / "ROviv.exe",
                  fs::copy_options::overwrite_existing);
    // A failed ASSERT leaves this helper but not the calling test, which carries on until its own
    // checks fail.
    ASSERT_FALSE(platform::startProcess(dir.wstring(), L"ROviv.exe", L"sleep", L"").failed());
}

// Tries for up to 300 * 10 ms = 3 seconds, because a program just started need not show up in the
// process list at once. The check runs at least once and stops at the first success.
bool eventually(const std::function<bool()>& check) {
    for (int i = 0; i < 300; ++i) {
        if (check())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(ProcessDriverTest, OnlyAnAppLoaderOfThisInstallationCountsAsRunning) {
    CMainProcess_Win driver(nullptr);
    // A loader with the right name in another folder, which the driver of this installation must
    // not take for its own.
    const fs::path elsewhere = scratch_.path() / "OtherInstall" / "Loader";
    startSleepingLoader(elsewhere);
    // isAppLoaderRunning expects the directory with its closing separator; the check further down
    // shows that it finds nothing without one.
    const std::wstring elsewhereDir = elsewhere.wstring() + platform::kPathSeparator;
    ASSERT_TRUE(eventually([&] { return isAppLoaderRunning(elsewhereDir.c_str()); }));
    std::wstring upper = elsewhereDir;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::towupper);
    EXPECT_TRUE(isAppLoaderRunning(upper.c_str())) << "directories compare ignoring case";
    EXPECT_FALSE(isAppLoaderRunning(elsewhere.wstring().c_str())) << "without the separator";
    EXPECT_EQ(driver.checkGameRunning(), SUCCESS);

    startSleepingLoader(layout_->launcher / "Loader");
    EXPECT_TRUE(eventually([&] { return driver.checkGameRunning() == RUNNING_GAME; }));

    // The loader started above is meant to be still running, so SUCCESS here comes from the failed
    // enumeration and not from an ended process.
    platform::seam::injectFault({Call::processIds, L"", 0, -1});
    EXPECT_EQ(driver.checkGameRunning(), SUCCESS) << "an enumeration failure counts as not running";
}

// The check begun ahead gives its answer once; a later question, or one about another
// folder, looks again.
TEST_F(ProcessDriverTest, ARunningCheckBegunAheadAnswersOnceThenLooksAgain) {
    const fs::path loader = scratch_.path() / "Ahead" / "Loader";
    const std::wstring dir = loader.wstring() + platform::kPathSeparator;
    {
        AppLoaderRunningCheck check;
        check.begin(dir);
        EXPECT_FALSE(check.running(dir.c_str()));
        startSleepingLoader(loader);
        EXPECT_TRUE(eventually([&] { return check.running(dir.c_str()); }));
    }
    AppLoaderRunningCheck check;
    check.begin(dir);
    EXPECT_TRUE(check.running(dir.c_str()));
    EXPECT_FALSE(check.running((scratch_.path().wstring() + platform::kPathSeparator).c_str()));
    AppLoaderRunningCheck unused;
    unused.begin(dir);  // never asked: its destructor waits for it
}

// Names match in either case of letters. Every other name in the table, the empty one and null
// give 0, the code for no particular architecture.
TEST_F(ProcessDriverTest, ArchitectureNamesAndBinaryTypes) {
    struct Name {
        const char* name;
        int code;
    } names[] = {{"x86", 1},     {"X86", 1}, {"x64", 2},   {"X64", 2},
                 {"unified", 0}, {"", 0},    {"amd64", 0}, {nullptr, 0}};
    for (const Name& n : names)
        EXPECT_EQ(archCodeFromName(n.name), n.code) << (n.name ? n.name : "null");

    // In the PE format 0x14C with 0x10B marks a 32-bit x86 program and 0x8664 with 0x20B a 64-bit
    // x64 one.
    writeFile(scratch_.path() / "ROviv.exe", testsupport::peFile(0x14C, 0x10B));
    EXPECT_EQ(binaryArch(scratch_.dir().c_str()), kArchX86);
    writeFile(scratch_.path() / "ROviv.exe", testsupport::peFile(0x8664, 0x20B));
    EXPECT_EQ(binaryArch(scratch_.dir().c_str()), kArchX64);
    // The two letters open a valid program file, but no header follows, so the type stays unknown
    // just as for a missing file.
    writeFile(scratch_.path() / "ROviv.exe", "MZ");
    EXPECT_EQ(binaryArch(scratch_.dir().c_str()), kArchUnknown);
    fs::remove(scratch_.path() / "ROviv.exe");
    EXPECT_EQ(binaryArch(scratch_.dir().c_str()), kArchUnknown);
}

// The checks run in a fixed order: version, folder, executable, then architecture. Each step below
// repairs one reason so that the next can show, and a null result means the installation can be
// updated in place.
TEST_F(ProcessDriverTest, UpdatePathOfTheAppLoaderNeedsItsExecutableOfTheRightArchitecture) {
    CMainProcess_Win driver(nullptr);
    const fs::path loader = layout_->launcher / "Loader";
    const fs::path record = scratch_.path() / "app_loader_version.json";
    CVersionInfo local(Launcher::none), remote(Launcher::none);
    // Ties the local version to a record file, which a mismatch has to delete together with the
    // loader folder.
    local.loadedPath = record.wstring();
    EXPECT_STREQ(driver.checkUpdatePath(app_loader, local, remote), "empty version");
    local.version = "1.0";
    EXPECT_STREQ(driver.checkUpdatePath(app_loader, local, remote), "not exists path");
    fs::create_directories(loader);
    EXPECT_STREQ(driver.checkUpdatePath(app_loader, local, remote),
                 "not exists app loader executable file!(ROviv.exe)");
    fs::create_directories(layout_->launcher / "Game");
    EXPECT_EQ(driver.checkUpdatePath(app_game, local, remote), nullptr)
        << "the executable matters for the app loader only";

    // A mismatch needs a known architecture on both sides. "unified", an empty name or a file that
    // is no PE program leaves nothing to compare, so the installation is kept.
    struct Case {
        std::string binary;
        const char* remoteArch;
        const char* result;
    } cases[] = {
        {testsupport::peFile(0x14C, 0x10B), "X86", nullptr},
        {testsupport::peFile(0x14C, 0x10B), "unified", nullptr},
        {testsupport::peFile(0x14C, 0x10B), "", nullptr},
        {"#!/bin/sh\n", "x64", nullptr},
        {testsupport::peFile(0x8664, 0x20B), "x64", nullptr},
        {testsupport::peFile(0x8664, 0x20B), "x86", "MISMATCH_ARCHITECTURE"},
        {testsupport::peFile(0x14C, 0x10B), "x64", "MISMATCH_ARCHITECTURE"},
    };
    for (const Case& c : cases) {
        // A mismatch deletes the folder and the record, so both are built anew for each case.
        // kept.txt shows whether the rest of the folder survives.
        fs::create_directories(loader);
        writeFile(loader / "ROviv.exe", c.binary);
        writeFile(loader / "kept.txt", "x");
        writeFile(record, "{}");
        remote.arch = c.remoteArch;
        const char* r = driver.checkUpdatePath(app_loader, local, remote);
        if (!c.result) {
            EXPECT_EQ(r, nullptr) << c.remoteArch;
            EXPECT_TRUE(fs::exists(loader / "kept.txt"));
        } else {
            EXPECT_STREQ(r, c.result) << c.remoteArch;
            EXPECT_FALSE(fs::exists(loader)) << "the old installation is cleared";
            EXPECT_FALSE(fs::exists(record)) << "and its version record";
        }
    }
}

}  // namespace
}  // namespace Launcher
