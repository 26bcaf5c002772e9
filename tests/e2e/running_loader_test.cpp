// An app loader that already runs from this installation: no update, the app loader is started
// again. One from another installation does not count, and a launcher started by the app
// loader does not look.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class RunningAppLoader : public E2eTest {
protected:
    // Starts the stub from `exe` so that it keeps running, and waits until it does.
    std::unique_ptr<platform::ChildProcess> startRunningLoader(const fs::path& exe) {
        auto loader = std::make_unique<platform::ChildProcess>();
        platform::SysError err;
        EXPECT_TRUE(loader->start(
            exe.wstring(), {},
            {{L"E2E_STUB_RECORD_DIR", records_.wstring()}, {L"E2E_STUB_SLEEP_MS", L"60000"}}, &err))
            << err.text;
        EXPECT_EQ(waitForRecords(1).size(), 1u);
        return loader;
    }
    void expectLoaderStartedAgain() {
        const std::vector<StubRecord> starts = waitForRecords(2);
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_EQ(starts[1].args.size(), 7u);
        EXPECT_EQ(starts[1].cwd, fs::canonical(launcherDir_ / "Loader").string());
    }
};

TEST_F(RunningAppLoader, FromThisInstallationNoUpdateRunsAndItIsStartedAgain) {
    startServer();
    install(launcherDir_);
    auto loader = startRunningLoader(launcherDir_ / "Loader" / "ROviv.exe");

    EXPECT_EQ(run(launcherDir_ / "launcher.exe").exitCode, 2);
    expectLoaderStartedAgain();
    EXPECT_EQ(server_.requests().size(), 0u) << "no update step ran";
    const std::string exit = collector_.waitForEvent("launcher.exit");
    EXPECT_NE(exit.find(R"("s@result":"SUCCESS")"), std::string::npos) << exit;
}

TEST_F(RunningAppLoader, FromAnotherDirectoryItDoesNotCount) {
    startServer();
    install(launcherDir_);
    install(root_.path() / "Other");
    auto loader = startRunningLoader(root_.path() / "Other" / "Loader" / "ROviv.exe");

    EXPECT_EQ(run(launcherDir_ / "launcher.exe").exitCode, 2);
    expectLoaderStartedAgain();
    EXPECT_EQ(server_.count(kPortalConfigPath), 1u) << "the update ran";
}

TEST_F(RunningAppLoader, StartedByTheAppLoaderTheCheckIsSkippedAndTheMarkIsNotPassedOn) {
    startServer();
    install(launcherDir_);
    auto loader = startRunningLoader(launcherDir_ / "Loader" / "ROviv.exe");

    EXPECT_EQ(run(launcherDir_ / "launcher.exe", {}, {{L"CF_LAUNCH_FROM_LOADER", L"1"}}).exitCode,
              2);
    expectLoaderStartedAgain();
    EXPECT_EQ(server_.count(kPortalConfigPath), 1u) << "the update ran";
    EXPECT_FALSE(records()[1].hasEnv("CF_LAUNCH_FROM_LOADER"));
}

}  // namespace
}  // namespace e2e
