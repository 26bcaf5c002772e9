#include "driver/main_process.h"
#include "events/event_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <thread>

#include <rapidjson/document.h>

#include "apply/file_ops.h"
#include "config/config.h"
#include "config/config_loader.h"
#include "config/storage_layout.h"
#include "core/build_info.h"
#include "driver/installation_lock.h"
#include "driver/player_texts.h"
#include "core/strings.h"
#include "core/system_info.h"
#include "platform/env.h"
#include "platform/lock.h"
#include "platform/system.h"
#include "telemetry/identity.h"
#include "telemetry/log_reporter.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_layout.h"
#include "update/version_info.h"

namespace Launcher {
namespace {

using testsupport::TestDriver;

class MainProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& layout = testsupport::installTestLayout();
        // start() loads the machine identity from the registry: never the real user's.
        testsupport::redirectRegistry(env_, (layout.root / "registry").wstring());
        identity().puid.clear();
    }
    void TearDown() override {
        LogReporter::instance().stopReporter();
        env_.restore();
    }

    testsupport::ScopedEnv env_;

    static bool called(const TestDriver& d, const std::string& name) {
        return std::find(d.calls.begin(), d.calls.end(), name) != d.calls.end();
    }
};

TEST_F(MainProcessTest, TheDriverIsTheCurrentDriverWhileItLives) {
    EXPECT_EQ(MainProcess::current(), nullptr);
    {
        TestDriver driver;
        EXPECT_EQ(MainProcess::current(), &driver);
        EXPECT_FALSE(cancelRequested(&driver));
        driver.requestCancel();
        EXPECT_TRUE(cancelRequested(&driver));
    }
    EXPECT_EQ(MainProcess::current(), nullptr);
    EXPECT_FALSE(cancelRequested(nullptr));
}

TEST_F(MainProcessTest, StartRunsOnceAndLoadsTheConfigurationOnce) {
    TestDriver driver;
    EXPECT_EQ(driver.start(), 0);
    EXPECT_TRUE(driver.started());
    EXPECT_EQ(driver.start(), 0);
    EXPECT_EQ(std::count(driver.calls.begin(), driver.calls.end(), "loadConfig"), 1);
    EXPECT_EQ(std::count(driver.calls.begin(), driver.calls.end(), "acquireInstanceLock"), 1);
    EXPECT_EQ(driver.awake(), SUCCESS);
}

TEST_F(MainProcessTest, StartFailuresEndWithOneAndTheirMessage) {
    struct Case {
        bool lock;
        RESULT_CODE config;
        std::wstring message;  // empty: no message box
    } cases[] = {
        {false, SUCCESS, L""},
        {true, INVALID_BRAND, L"Invalid brand"},
        {true, INVALID_ENVIRONMENT, L"Invalid environment"},
        {true, FAIL_TO_PARSE_JSON, L"Fatal error FAIL_TO_PARSE_JSON"},
    };
    for (const Case& c : cases) {
        TestDriver driver;
        driver.lockAvailable = c.lock;
        driver.configResult = c.config;
        EXPECT_EQ(driver.start(), 1);
        EXPECT_FALSE(driver.started());
        if (c.message.empty()) {
            EXPECT_TRUE(driver.messages.empty());
            EXPECT_FALSE(called(driver, "loadConfig")) << "no configuration without the lock";
        } else {
            ASSERT_EQ(driver.messages.size(), 1u);
            EXPECT_EQ(driver.messages[0].first, L"Error");
            EXPECT_EQ(driver.messages[0].second, c.message);
        }
    }
}

// The queued event named `name`, parsed; a null document when there is none.
rapidjson::Document findEvent(const std::deque<std::string>& texts, const char* name) {
    rapidjson::Document doc;
    for (const std::string& text : texts) {
        doc.Parse(text.c_str());
        if (doc.IsObject() && doc.HasMember("LogName") && doc["LogName"] == name)
            return doc;
    }
    doc.SetNull();
    return doc;
}

TEST_F(MainProcessTest, StartAndExitEventsCarryTheirFields) {
    // The test driver's configuration step loads nothing: the embedded brand it is.
    ASSERT_EQ(loadEmbeddedConfig(), SUCCESS);
    EventQueue::instance().takeQueued();
    TestDriver driver;
    ASSERT_EQ(driver.start(), 0);
    rapidjson::Document start = findEvent(EventQueue::instance().takeQueued(), "launcher.start");
    ASSERT_TRUE(start.IsObject());
    EXPECT_STREQ(start["LogClass"].GetString(), "track");
    const char* common[][2] = {{"LogSource", "TBX.launcher"},
                               {"GameCode", "AA"},
                               {"OS", "WIN"},
                               {"CIBuildVersion", kBuildVersion},
                               {"ClientId", "CORVCOM"},
                               {"BrandID", "CORVCOM"},
                               {"ServerZone", "live"}};
    for (const auto& field : common) {
        ASSERT_TRUE(start.HasMember(field[0])) << field[0];
        EXPECT_STREQ(start[field[0]].GetString(), field[1]) << field[0];
    }
    const rapidjson::Value& f = start["~"];
    EXPECT_EQ(fromUtf8(f["s@RunFilePath"].GetString()), std::wstring(launcherDir()));
    EXPECT_STREQ(f["s@OSFullName"].GetString(), osFullName().c_str());
    EXPECT_STREQ(f["s@OSVersion"].GetString(), osVersion().c_str());
    EXPECT_STREQ(f["s@Architecture"].GetString(), "x86");
    EXPECT_EQ(f["l@OSBit"].GetInt64(), platform::is64BitSystem() ? 64 : 32);
    EXPECT_STREQ(f["s@ConfigArch"].GetString(), Config::instance().arch.c_str());
    EXPECT_STREQ(f["s@AppLoaderArch"].GetString(), Config::instance().appLoaderArch.c_str());
    EXPECT_TRUE(f["l@isAutoDetectAppLoaderArch"].IsInt64());
    EXPECT_TRUE(f["s@version_app_loader"].IsString());
    EXPECT_TRUE(f["s@version_app_game"].IsString());

    // The reporter would post the exit at once; stopped, the queue keeps it for the test.
    LogReporter::instance().stopReporter();
    driver.reportExit(FAIL_TO_COPY);
    driver.reportExit(SUCCESS);
    auto texts = EventQueue::instance().takeQueued();
    EXPECT_EQ(texts.size(), 1u) << "reported once";
    rapidjson::Document exit = findEvent(texts, "launcher.exit");
    ASSERT_TRUE(exit.IsObject());
    EXPECT_STREQ(exit["~"]["s@result"].GetString(), "FAIL_TO_COPY");
    EXPECT_STREQ(exit["~"]["s@version_app_loader"].GetString(),
                 CVersionInfo::instance(app_loader).version.c_str());
    EXPECT_STREQ(exit["~"]["s@version_app_game"].GetString(),
                 CVersionInfo::instance(app_game).version.c_str());
    EXPECT_EQ(EventQueue::instance().nextFlush(), 0) << "sent at once";
}

TEST_F(MainProcessTest, UpdateStepsRunInOrderAndTheFirstFailureEndsTheSequence) {
    TestDriver driver;
    std::vector<int> ran;
    for (size_t i = 0; i < MainProcess::kUpdateStepCount; ++i)
        driver.setStep(i, [&ran, i](MainProcess&) {
            ran.push_back(static_cast<int>(i));
            return i == 3 ? INVALID_FILE : SUCCESS;
        });
    EXPECT_EQ(driver.runUpdateSequence(), INVALID_FILE);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(driver.progress.empty()) << "no final progress after a failure";
}

TEST_F(MainProcessTest, CancelDuringAStepEndsTheSequenceAfterIt) {
    TestDriver driver;
    std::vector<int> ran;
    for (size_t i = 0; i < MainProcess::kUpdateStepCount; ++i)
        driver.setStep(i, [&ran, i](MainProcess& d) {
            ran.push_back(static_cast<int>(i));
            if (i == 0)
                d.requestCancel();
            return SUCCESS;
        });
    EXPECT_EQ(driver.runUpdateSequence(), USERCANCELED);
    EXPECT_EQ(ran, (std::vector<int>{0}));
}

TEST_F(MainProcessTest, ACompleteSequenceEndsWithFullProgress) {
    TestDriver driver;
    for (size_t i = 0; i < MainProcess::kUpdateStepCount; ++i)
        driver.setStep(i, [](MainProcess&) { return SUCCESS; });
    EXPECT_EQ(driver.runUpdateSequence(), SUCCESS);
    ASSERT_FALSE(driver.progress.empty());
    EXPECT_FLOAT_EQ(driver.progress.back(), 1.0f);
}

TEST_F(MainProcessTest, DispatchStartsTheAppLoaderOrRelaunches) {
    struct Case {
        RESULT_CODE in;
        RESULT_CODE rerun;
        RESULT_CODE out;
        const char* call;  // the operation that must have run, or null
    } cases[] = {
        {SUCCESS, SUCCESS, SUCCESS, "runApp"},
        {RUNNING_GAME, SUCCESS, SUCCESS, "runApp"},
        {NEED_RERUN, SUCCESS, RESTART, "rerunLauncher"},
        {NEED_RERUN, USERCANCELED, USERCANCELED, "rerunLauncher"},
        {NEED_RERUN_IN_APPDATA, SUCCESS, RESTART, "rerunStorageLauncher"},
        {NEED_RERUN_IN_APPDATA, FAIL_TO_RUN_PROCESS, FAIL_TO_RUN_PROCESS, "rerunStorageLauncher"},
        {INVALID_FILE, SUCCESS, INVALID_FILE, nullptr},
        {USERCANCELED, SUCCESS, USERCANCELED, nullptr},
    };
    for (const Case& c : cases) {
        TestDriver driver;
        driver.rerunResult = c.rerun;
        EXPECT_EQ(driver.dispatchResult(c.in), c.out) << ResultCodeName(c.in);
        if (c.call) {
            EXPECT_TRUE(called(driver, c.call)) << c.call;
        }
        if (c.in == NEED_RERUN || c.in == NEED_RERUN_IN_APPDATA) {
            EXPECT_TRUE(called(driver, "releaseInstanceLock"));
            ASSERT_EQ(driver.rerunArgs.size(), 1u);
            EXPECT_EQ(driver.rerunArgs[0], MainProcess::Args{L"rerun"});
        } else {
            EXPECT_FALSE(called(driver, "releaseInstanceLock"));
        }
    }
}

// A relaunched launcher relaunches again only after a change of its own (it replaced or moved
// itself, or it asks for the right to write for the first time), and the chain ends after
// three relaunches whatever happens.
TEST_F(MainProcessTest, ARelaunchThatNeedsARelaunchAgainGoesOnOnlyAfterProgress) {
    const std::wstring game = componentDir(app_game);
    const std::wstring self = componentDir(launcher);
    const std::wstring cannotWrite = L"The launcher cannot write to the folder " + game;
    const std::wstring cannotFinish =
        L"The launcher cannot finish its update in the folder " + self;
    struct Case {
        RelaunchChain chain;
        RESULT_CODE in;
        bool unwritable;      // the game's folder could not be written
        bool replacedItself;  // the launcher's own update changed its files
        RESULT_CODE start;    // what starting the next process returns
        RESULT_CODE out;
        const char* call;     // the start that must have run, or null
        std::wstring word;    // its relaunch word
        std::wstring detail;  // the line below the code name, when it ends
    } cases[] = {
        // The first elevation, also after a decline.
        {{1, false},
         NEED_RERUN,
         true,
         false,
         SUCCESS,
         RESTART,
         "elevateLauncher",
         L"rerun_elevated_2",
         L""},
        {{1, false},
         NEED_RERUN,
         true,
         false,
         USERCANCELED,
         USERCANCELED,
         "elevateLauncher",
         L"rerun_elevated_2",
         L""},
        {{2, false},
         NEED_RERUN,
         true,
         false,
         SUCCESS,
         RESTART,
         "elevateLauncher",
         L"rerun_elevated_3",
         L""},
        // Elevated and still not writable: a second prompt would not help.
        {{1, true}, NEED_RERUN, true, false, SUCCESS, NEED_RERUN, nullptr, L"", cannotWrite},
        // The elevated relaunch replaced the launcher: its new executable runs, elevated.
        {{1, true},
         NEED_RERUN,
         false,
         true,
         SUCCESS,
         RESTART,
         "rerunLauncher",
         L"rerun_elevated_2",
         L""},
        // The copy moved out of the program-files folder updated itself.
        {{1, false}, NEED_RERUN, false, true, SUCCESS, RESTART, "rerunLauncher", L"rerun_2", L""},
        {{1, false},
         NEED_RERUN_IN_APPDATA,
         false,
         false,
         SUCCESS,
         RESTART,
         "rerunStorageLauncher",
         L"rerun_2",
         L""},
        // Nothing changed: the next process would meet the same.
        {{1, false}, NEED_RERUN, false, false, SUCCESS, NEED_RERUN, nullptr, L"", cannotFinish},
        // The third relaunch is the last, whatever it changed.
        {{3, false}, NEED_RERUN, false, true, SUCCESS, NEED_RERUN, nullptr, L"", cannotFinish},
        {{3, true},
         NEED_RERUN_IN_APPDATA,
         false,
         false,
         SUCCESS,
         NEED_RERUN,
         nullptr,
         L"",
         cannotFinish},
        {{3, false}, NEED_RERUN, true, false, SUCCESS, NEED_RERUN, nullptr, L"", cannotWrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(relaunchWord(c.chain)) + " " + ResultCodeName(c.in));
        TestDriver driver;
        driver.chain = c.chain;
        driver.writable = c.unwritable ? 1 : 0;
        driver.rerunResult = c.start;
        driver.needElevation(app_game);
        if (c.replacedItself)
            driver.markUpdated(launcher);
        driver.onWorkerResult(c.in);
        if (c.call) {
            EXPECT_TRUE(called(driver, c.call));
            EXPECT_TRUE(called(driver, "releaseInstanceLock"));
            ASSERT_EQ(driver.rerunArgs.size(), 1u);
            EXPECT_EQ(driver.rerunArgs[0], MainProcess::Args{c.word});
        } else {
            EXPECT_TRUE(driver.rerunArgs.empty());
            EXPECT_FALSE(called(driver, "releaseInstanceLock"));
        }
        if (c.detail.empty()) {
            EXPECT_TRUE(driver.messages.empty());
        } else {
            ASSERT_EQ(driver.messages.size(), 1u);
            EXPECT_EQ(driver.messages[0].second, L"Fatal error NEED_RERUN\n" + c.detail);
        }
    }
}

// A second launcher that finds the installation busy waits for it with the busy animation
// running, goes on once it is free, and after the long wait ends with a message of its own.
TEST_F(MainProcessTest, ABusyInstallationIsWaitedForWithTheBusyAnimation) {
    createDirectories(storageDir());
    const std::wstring path = std::wstring(storageDir()) + kInstallationLockFile;
    platform::NamedLock other = nullptr;
    ASSERT_EQ(platform::acquireInstallationLock(path, other), platform::LockResult::acquired);
    {
        TestDriver driver;
        CInstallationLock lock;
        EXPECT_EQ(lock.acquireWaiting(driver, 300), kInstallationBusy);
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(driver.calls, (std::vector<std::string>{"busy:on", "busy:off"}));
        driver.showFatal(kInstallationBusy);
        ASSERT_EQ(driver.messages.size(), 1u);
        EXPECT_EQ(toUtf8(driver.messages[0].second),
                  "Another launcher has been updating this installation (" + toUtf8(launcherDir()) +
                      ") for 10 minutes. Start the launcher again when that one has finished.");
    }
    {
        TestDriver driver;
        driver.requestCancel();
        CInstallationLock lock;
        EXPECT_EQ(lock.acquireWaiting(driver), USERCANCELED) << "the player closed the window";
    }
    TestDriver driver;
    CInstallationLock lock;
    std::thread releaser([&] {
        platform::sleepMs(300);
        platform::releaseNamedLock(other);
    });
    EXPECT_EQ(lock.acquireWaiting(driver), SUCCESS);
    releaser.join();
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"busy:on", "busy:off"}));
    CInstallationLock free;
    EXPECT_EQ(free.acquire(), kInstallationBusy) << "this run holds it now";
}

TEST_F(MainProcessTest, RefusedAndUnreachableSourcesAreExplainedInTheBrandsLanguage) {
    struct Case {
        RESULT_CODE code;
        const char* language;
        const char* begins;
    } cases[] = {
        {INVALID_FILE, "en", "The update server sent files that could not be verified"},
        {INVALID_FILE, "de-DE", "Der Update-Server hat Dateien gesendet"},
        {INVALID_FILE, "FR_fr", "Le serveur de mise à jour a envoyé"},
        {INVALID_FILE, "xx", "The update server sent files"},  // no texts: English
        {INVALID_FILE, "", "The update server sent files"},
        {FAIL_TO_DOWNLOAD_CONFIG, "en", "The update server could not be reached"},
        {FAIL_TO_DOWNLOAD_CONFIG, "es", "No se pudo conectar"},
        {FAIL_TO_DOWNLOAD_CONFIG, "de", "Der Update-Server ist nicht erreichbar"},
    };
    for (const Case& c : cases) {
        Config::instance().language = c.language;
        TestDriver driver;
        driver.showFatal(c.code);
        ASSERT_EQ(driver.messages.size(), 1u);
        const std::wstring expected =
            L"Fatal error " + fromUtf8(ResultCodeName(c.code)) + L"\n" + fromUtf8(c.begins);
        EXPECT_EQ(driver.messages[0].second.rfind(expected, 0), 0u)
            << c.language << ": " << toUtf8(driver.messages[0].second);
    }
    EXPECT_EQ(playerText(MISMATCH_VERSION_NAME, "en"), "");
    Config::instance().language = "en";
}

TEST_F(MainProcessTest, FatalMessageOnlyForRealFailures) {
    for (RESULT_CODE quiet : {SUCCESS, USERCANCELED, RESTART, RUNNING_GAME}) {
        TestDriver driver;
        driver.showFatal(quiet);
        EXPECT_TRUE(driver.messages.empty()) << ResultCodeName(quiet);
    }
    TestDriver driver;
    driver.showFatal(MISMATCH_VERSION_NAME);
    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(driver.messages[0].first, L"Error");
    EXPECT_EQ(driver.messages[0].second, L"Fatal error MISMATCH_VERSION_NAME");

    // With a machine identity the player can quote it.
    identity().puid = "P+u/id==";
    driver.showFatal(FAIL_TO_COPY);
    ASSERT_EQ(driver.messages.size(), 2u);
    EXPECT_EQ(driver.messages[1].second, L"Fatal error FAIL_TO_COPY\nPID: P+u/id==");
}

TEST_F(MainProcessTest, WorkerResultIsDispatchedReportedOnceShownAndClosed) {
    TestDriver driver;
    driver.appResult = FAIL_TO_RUN_PROCESS;
    driver.onWorkerResult(SUCCESS);
    EXPECT_TRUE(driver.exitReported());
    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(driver.messages[0].second, L"Fatal error FAIL_TO_RUN_PROCESS");
    EXPECT_EQ(driver.calls.back(), "closeWindow");
    driver.onWindowDestroy();
    driver.onWindowDestroy();
    EXPECT_EQ(std::count(driver.calls.begin(), driver.calls.end(), "cancelAll"), 1);
}

TEST_F(MainProcessTest, ChildEnvironmentIsSetAndRemoved) {
    TestDriver driver;
    driver.setChildEnv(L"CV_ENV_tags", L"a,b");
    driver.setChildEnv(L"CV_ENV_other", L"x");
    driver.setChildEnv(L"CV_ENV_tags", L"");
    driver.setChildEnv(L"CV_ENV_missing", nullptr);
    EXPECT_EQ(driver.childEnv(), (std::map<std::wstring, std::wstring>{{L"CV_ENV_other", L"x"}}));
}

TEST_F(MainProcessTest, WorkerSkipsTheGameCheckWhenStartedByTheLoaderAndHidesTheVariable) {
    // The variable is read once per process, so this is the only worker test of the binary.
    std::wstring one = L"1";
    platform::setEnv(L"CF_LAUNCH_FROM_LOADER", &one);
    TestDriver driver;
    driver.gameRunning = RUNNING_GAME;
    for (size_t i = 0; i < MainProcess::kUpdateStepCount; ++i)
        driver.setStep(i, [](MainProcess&) { return SUCCESS; });
    driver.startWorker();
    driver.joinWorker();
    EXPECT_TRUE(called(driver, "onLaunchedFromLoader"));
    EXPECT_FALSE(called(driver, "checkGameRunning"));
    EXPECT_FALSE(platform::getEnvWide(L"CF_LAUNCH_FROM_LOADER").has_value());
    EXPECT_EQ(driver.posted, (std::vector<RESULT_CODE>{SUCCESS}));
}

TEST_F(MainProcessTest, AppLoaderAlreadyRunningSkipsTheUpdate) {
    TestDriver driver;
    driver.gameRunning = RUNNING_GAME;
    bool stepRan = false;
    for (size_t i = 1; i < MainProcess::kUpdateStepCount; ++i)
        driver.setStep(i, [](MainProcess&) { return SUCCESS; });
    driver.setStep(0, [&stepRan](MainProcess&) {
        stepRan = true;
        return SUCCESS;
    });
    // The loader variable was consumed by the worker test if it ran first; either way the
    // game check decides here only when the variable is absent.
    platform::unsetEnv(L"CF_LAUNCH_FROM_LOADER");
    driver.runWorker();
    if (!called(driver, "onLaunchedFromLoader")) {
        EXPECT_FALSE(stepRan);
        EXPECT_EQ(driver.posted, (std::vector<RESULT_CODE>{RUNNING_GAME}));
    }
}

}  // namespace
}  // namespace Launcher
