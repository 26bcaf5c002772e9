#pragma once
// What the end-to-end tests share: a temporary installation of the built launcher (launcher
// directory, application data, registry root and runtime directory all temporary), a portal
// and CDN on loopback serving the release, a telemetry collector on loopback, and the runs of
// the real program.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "tests/support/fixture_release.h"
#include "tests/support/http_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace e2e {

namespace fs = std::filesystem;

// One start of the stub app loader, as it recorded itself.
struct StubRecord {
    std::vector<std::string> args;  // without the program name
    std::string cwd;
    std::map<std::string, std::string> env;

    bool hasEnv(const std::string& name) const { return env.count(name) != 0; }
    std::string envOr(const std::string& name, const std::string& fallback = "<unset>") const;
};

// The telemetry collector: every post unscrambled into its events.
class Collector {
public:
    Collector();
    ~Collector();
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    std::string url() const;
    // Compact JSON texts of every event received so far, in order.
    std::vector<std::string> events() const;
    // The first event named `name` (waits up to `seconds` for it); "" when none came.
    std::string waitForEvent(const std::string& name, int seconds = 20) const;
    // From now on every post is held unanswered until the collector stops.
    void neverAnswer() { neverAnswer_ = true; }

private:
    std::atomic<bool> neverAnswer_{false};
    std::atomic<bool> stopping_{false};
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::string> problems_;
};

// The release the loopback CDN offers, and the portal's URL configuration.
inline testsupport::Manifest manifestOf(const char* name, const char* version) {
    testsupport::Manifest m;
    m.name = name;
    m.version = version;
    return m;
}

struct Release {
    testsupport::Manifest launcher = manifestOf("launcher", "0.0.0.260");
    testsupport::Manifest appLoader = manifestOf("app_loader", "1.0.0");
    testsupport::Manifest appGame = manifestOf("app_game", "2.0.0");
    // Package files: path below the CDN root -> bytes.
    std::map<std::string, std::string> packages;
};

struct RunResult {
    int exitCode = -100;  // kTimedOut when the run was ended for taking too long
    std::string stderrText;
    static constexpr int kTimedOut = -101;
};

class E2eTest : public ::testing::Test {
protected:
    using Env = platform::ChildProcess::Environment;

    void SetUp() override;
    void TearDown() override;

    // Registers the portal and CDN paths and starts the server; call once the release is set.
    void startServer();
    // The URL configuration the portal serves and the installation caches.
    std::string urlConfigJson() const;
    // Puts a launcher build and everything it needs into `dir` (the installation's launcher
    // directory by default): the patch library, the stub app loader, the version records and
    // the cached URL configuration.
    void install(const fs::path& dir, const std::string& launcherName = "launcher.exe",
                 const fs::path& launcherBinary = E2E_LAUNCHER);

    // Runs the launcher at `exe` with `args` and waits for its exit.
    RunResult run(const fs::path& exe, const std::vector<std::wstring>& args = {},
                  const Env& extraEnv = {});
    // Starts it without waiting; the returned process is waited for with finish().
    std::unique_ptr<platform::ChildProcess> startLauncher(const fs::path& exe,
                                                          const std::vector<std::wstring>& args,
                                                          const Env& extraEnv,
                                                          const fs::path& stderrFile);
    RunResult finish(platform::ChildProcess& process, const fs::path& stderrFile);
    // Like run(), but ends the launcher after `seconds` (exit code RunResult::kTimedOut).
    RunResult runWithin(int seconds, const fs::path& exe, const Env& extraEnv = {},
                        const std::vector<std::wstring>& args = {});

    // The records of the stub's starts so far, oldest first; waitForRecords waits (bounded)
    // until there are at least `count`.
    std::vector<StubRecord> records() const;
    std::vector<StubRecord> waitForRecords(size_t count, int seconds = 60) const;
    // Waits (bounded) until no launcher of this installation holds the instance lock, that
    // is, until relaunched launchers have ended.
    bool waitForLauncherExit(int seconds = 60);
    // Waits (bounded) until the server has seen `count` requests for `path`.
    bool waitForRequests(const std::string& path, size_t count, int seconds = 20) const;
    // The launcher's log in `dir` ("" when there is none).
    std::string logOf(const fs::path& dir) const;

    // The environment every run gets.
    Env baseEnvironment() const;

    // A full package of the launcher: the executable `binary` as "launcher.exe".
    static std::string launcherPackage(const fs::path& binary);
    // The "result" of every "launcher.exit" received so far, in order; waits (bounded) until
    // there are at least `count`.
    std::vector<std::string> exitResults(size_t count = 0, int seconds = 20) const;

    testsupport::TempDir root_;
    fs::path launcherDir_;  // the installation
    fs::path dataHome_, configHome_, runtimeDir_, records_, home_;
    Release release_;
    testsupport::HttpServer server_;
    Collector collector_;
    // The CDN base URLs of the URL configuration, in order, as paths on the server; the
    // release is served below "/cdn", a test serves what other bases offer.
    std::vector<std::string> cdnPrefixes_ = {"/cdn"};
    // Called by the portal's URL configuration handler before it answers (for stalls).
    std::function<void(int call)> onPortalRequest_;

    static constexpr const char* kPortalConfigPath = "/portal/v1.4/tbx/launcher";
    static constexpr const char* kRoutesPath = "/portal/v1.4/routes/slate";
    static constexpr const char* kCollectorKey = "E2eCollectorKey0123456789abcdefABCDEFGH";

private:
    testsupport::ScopedEnv env_;
    std::mutex portalMutex_;
    int portalCalls_ = 0;
};

}  // namespace e2e
