/*
 * Runs the built launcher as a child process against a local HTTP server and an event collector,
 * with its folders under one temporary root. A test fills `release_`, then starts the server,
 * installs and runs, because the routes copy the release and the installed config carries the
 * server's address. What the launcher did is read back from the stub's records, the collected
 * events, the log and the standard error. Records, events and requests come from other processes
 * or threads, so the wait methods poll every 20 ms until a deadline.
 */
#include "tests/e2e/e2e_fixture.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "config/scrambled.h"
#include "platform/env.h"
#include "platform/lock.h"
#include "tests/support/apply_fixtures.h"
#include "tests/support/launcher_env.h"
#include "win/instance_lock.h"

namespace e2e {
namespace {

using testsupport::readFile;
using testsupport::writeFile;

// The collector's answers are this long at most; posts are small.
constexpr size_t kMaxLoggedBytes = 200 * 1024;

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void copyExecutable(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // The mode is set to 0755 whatever the source file has, since the copy must be executable to
    // be started.
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// Reads one entry per line: "arg=" lines keep their order, a later "cwd=" replaces an earlier one,
// and lines with other prefixes are ignored.
StubRecord parseRecord(const std::string& text) {
    StubRecord r;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("arg=", 0) == 0) {
            r.args.push_back(line.substr(4));
        } else if (line.rfind("cwd=", 0) == 0) {
            r.cwd = line.substr(4);
        } else if (line.rfind("env=", 0) == 0) {
            const std::string entry = line.substr(4);
            // Splits at the first '=', as a value may contain more: "env=A=b=c" gives A the value
            // "b=c". An entry without '=' gets an empty value.
            const size_t eq = entry.find('=');
            r.env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
        }
    }
    return r;
}

std::wstring wide(const fs::path& p) {
    return p.wstring();
}

}  // namespace

// The fallback is for an absent variable only; one that is set but empty returns the empty string.
std::string StubRecord::envOr(const std::string& name, const std::string& fallback) const {
    auto it = env.find(name);
    return it == env.end() ? fallback : it->second;
}

// On return the port is known and the server normally accepts posts. Handlers run on the server's
// threads, so `events_` and `problems_` are guarded by `mutex_` while it runs.
Collector::Collector() : server_(std::make_unique<httplib::Server>()) {
    server_->Post("/rum", [this](const httplib::Request& req, httplib::Response& res) {
        // Holds the post open to imitate a collector that hangs. Without the look at `stopping_`
        // the handler would never return, and the destructor would wait for it forever.
        while (neverAnswer_.load() && !stopping_.load())
            sleepMs(10);
        const std::string text = Launcher::unscrambleText(req.body);
        rapidjson::Document batch;
        // A post holds events separated by commas but no brackets, so {"a":1},{"b":2} becomes an
        // array of two. An empty post becomes an empty array, which is not a problem.
        const std::string array = "[" + text + "]";
        batch.Parse(array.c_str(), array.size());
        std::lock_guard lock(mutex_);
        if (batch.HasParseError() || !batch.IsArray()) {
            problems_.push_back("a post that is not a batch of events: " +
                                text.substr(0, std::min(text.size(), kMaxLoggedBytes)));
        } else {
            // Each event is written again without blanks, which lets waitForEvent and exitResults
            // search for exact text such as "LogName":"launcher.exit". The lock covers the whole
            // batch, so a reader sees all of its events or none.
            for (const auto& event : batch.GetArray()) {
                rapidjson::StringBuffer out;
                rapidjson::Writer<rapidjson::StringBuffer> writer(out);
                event.Accept(writer);
                events_.emplace_back(out.GetString(), out.GetSize());
            }
        }
        // A malformed post gets the same answer; it shows as a test failure when the collector is
        // destroyed.
        res.set_content(R"({"statusCode":200})", "application/json");
    });
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        if (req.method != "POST" || req.path != "/rum") {
            std::lock_guard lock(mutex_);
            problems_.push_back("unexpected request " + req.method + " " + req.path);
        }
        // The request is only noted here. Unhandled passes it on to the normal routing, so posts
        // still reach the handler above.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // One request per connection, so no idle connection keeps a server thread busy when the
    // collector stops.
    server_->set_keep_alive_max_count(1);
    // Binding comes before the thread starts, so the system's choice of port is already there for
    // url(). A failed bind gives a negative number.
    port_ = server_->bind_to_any_port("127.0.0.1");
    EXPECT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits at most 500 times 2 ms, one second, so that a stop soon after construction meets a
    // running server.
    for (int i = 0; i < 500 && !server_->is_running(); ++i)
        sleepMs(2);
}

Collector::~Collector() {
    // The order matters: the flag frees handlers held by `neverAnswer_`, stop() ends the
    // listening, and join() waits for the thread. After that no handler is left, so `problems_` is
    // read without the lock.
    stopping_.store(true);
    server_->stop();
    thread_.join();
    for (const std::string& p : problems_)
        ADD_FAILURE() << "collector: " << p;
}

std::string Collector::url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/rum";
}

// Returns a copy, so the caller can walk through it while new posts are added.
std::vector<std::string> Collector::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

// Looks 50 times per second of the limit, so 2 seconds mean 100 looks. It returns the earliest
// matching event, or an empty string when time runs out.
std::string Collector::waitForEvent(const std::string& name, int seconds) const {
    // The closing quote is part of the search, so "launcher.start" does not match a longer name
    // that begins the same way.
    const std::string needle = "\"LogName\":\"" + name + "\"";
    for (int i = 0; i < seconds * 50; ++i) {
        for (const std::string& e : events()) {
            if (e.find(needle) != std::string::npos)
                return e;
        }
        sleepMs(20);
    }
    return std::string();
}

// A derived fixture with its own SetUp must call this one first, since the paths are empty until
// then.
void E2eTest::SetUp() {
    launcherDir_ = root_.path() / "Corvina";
    dataHome_ = root_.path() / "data";
    configHome_ = root_.path() / "config";
    runtimeDir_ = root_.path() / "run";
    records_ = root_.path() / "records";
    home_ = root_.path() / "home";
    for (const fs::path& d : {launcherDir_, dataHome_, configHome_, runtimeDir_, records_, home_})
        fs::create_directories(d);
    // The test looks at the installation's instance lock, which lives only in a folder that
    // no one else can write.
    fs::permissions(runtimeDir_, fs::perms::owner_all);
    // Set in the test's own process, because waitForLauncherExit takes the lock from here and must
    // look in the same folder as the launcher.
    env_.set(L"XDG_RUNTIME_DIR", wide(runtimeDir_));
}

void E2eTest::TearDown() {
    // Comes first, so that the log and error files are complete when printed. It also needs
    // XDG_RUNTIME_DIR as SetUp left it, which is why the environment is restored last.
    EXPECT_TRUE(waitForLauncherExit()) << "a launcher of the installation still runs";
    if (HasFailure()) {
        std::cerr << "---- launcher log\n" << logOf(launcherDir_) << "----\n";
        // The prefix covers the files of both run and runWithin.
        for (const auto& entry : fs::directory_iterator(root_.path())) {
            if (entry.path().filename().string().rfind("stderr-", 0) == 0)
                std::cerr << "---- " << entry.path().filename() << "\n"
                          << readFile(entry.path()) << "----\n";
        }
    }
    env_.restore();
}

// The same text is installed on disk and served by the portal, so both name the same servers.
std::string E2eTest::urlConfigJson() const {
    const std::string base = server_.baseUrl();
    std::string cdns;
    // Keeps the order of `cdnPrefixes_`, which is the order in which the launcher sees the CDNs:
    // {"/mirror", "/cdn"} lists the mirror first. A comma goes before each entry but the first.
    for (const std::string& prefix : cdnPrefixes_)
        cdns += (cdns.empty() ? "\"" : ",\"") + base + prefix + "\"";
    return R"({"scheme_version":"v1.4","time_stamp":"999999999999999",)"
           R"("urls":{"tarn":[")" +
           base + R"(/portal"],"cdn":[)" + cdns +
           R"(]},)"
           R"("rum":{"is_enable":true,"url":")" +
           collector_.url() + R"(","key":")" + kCollectorKey +
           R"("},)"
           R"("updates":{"launcher":"/m/launcher.json?_={{timestamp}}",)"
           R"("app_loader":"/m/app_loader.json?_={{timestamp}}",)"
           R"("app_game":"/m/app_game.json?_={{timestamp}}"},)"
           R"("in_game_resource":{"images":{}}})";
}

// Manifests and packages are copied into their handlers here, so later changes to `release_` are
// not served. The URL config is built anew for each request.
void E2eTest::startServer() {
    server_.get(kPortalConfigPath, [this](const httplib::Request&, httplib::Response& res) {
        int call;
        {
            // Only the counting is locked; a hook that blocks does not hold up the count of
            // another request.
            std::lock_guard lock(portalMutex_);
            call = ++portalCalls_;
        }
        // Runs before the answer is built, so a change the hook makes to the config's inputs is
        // already in this answer.
        if (onPortalRequest_)
            onPortalRequest_(call);
        res.set_content(urlConfigJson(), "application/json");
    });
    server_.get(kRoutesPath, [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
    const std::pair<const char*, const testsupport::Manifest*> manifests[] = {
        {"/cdn/m/launcher.json", &release_.launcher},
        {"/cdn/m/app_loader.json", &release_.appLoader},
        {"/cdn/m/app_game.json", &release_.appGame},
    };
    for (const auto& [path, manifest] : manifests) {
        const std::string json = manifest->json();
        server_.get(path, [json](const httplib::Request&, httplib::Response& res) {
            res.set_content(json, "application/json");
        });
    }
    for (const auto& [path, bytes] : release_.packages) {
        const std::string body = bytes;
        // Keys of `release_.packages` begin with a slash and lack the CDN prefix:
        // "/m/2.0.0/full.zip" is served at "/cdn/m/2.0.0/full.zip".
        server_.get("/cdn" + path, [body](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/octet-stream");
        });
    }
    server_.start();
}

// The records written here name the release's own versions, so app loader and game count as up to
// date. A test that wants an update overwrites a record afterwards with an older version. Only the
// record is put in "Game", no game files.
void E2eTest::install(const fs::path& dir, const std::string& launcherName,
                      const fs::path& launcherBinary) {
    copyExecutable(launcherBinary, dir / launcherName);
    copyExecutable(E2E_PATCH_LIBRARY, dir / "libexpapply.so");
    copyExecutable(E2E_ROVIV_STUB, dir / "Loader" / "ROviv.exe");
    fs::create_directories(dir / "storage" / ".config");
    fs::create_directories(dir / "Game");
    writeFile(
        dir / "storage" / "app_loader_version.json",
        R"({"update":{"name":"app_loader","version":")" + release_.appLoader.version + R"("}})");
    writeFile(dir / "Game" / "app_game_version.json",
              R"({"update":{"name":"app_game","version":")" + release_.appGame.version + R"("}})");
    writeFile(dir / "storage" / ".config" / "url_config.json", urlConfigJson());
}

E2eTest::Env E2eTest::baseEnvironment() const {
    Env env = testsupport::launcherEnvironment(dataHome_, configHome_, runtimeDir_);
    // Home and desktop lie under the temporary root, so the user's own folders are not the ones
    // named to the launcher.
    env.insert(env.end(),
               {
                   {L"HOME", wide(home_)},
                   {L"XDG_DESKTOP_DIR", wide(home_ / "Desktop")},
                   {L"E2E_PROGRAM_FILES", L""},
                   {L"E2E_STUB_RECORD_DIR", wide(records_)},
                   {L"E2E_STUB_SLEEP_MS", L""},
                   // The launcher's own environment has a tag the app loader must not inherit.
                   {L"CV_ENV_tags", L"from-the-parent"},
               });
    return env;
}

std::unique_ptr<platform::ChildProcess> E2eTest::startLauncher(
    const fs::path& exe, const std::vector<std::wstring>& args, const Env& extraEnv,
    const fs::path& stderrFile) {
    Env env = baseEnvironment();
    for (const auto& [name, value] : extraEnv) {
        // An existing name is replaced, not added again, because with two entries of one name it
        // is unclear which the child would see. Names are compared exactly, including case.
        auto it = std::find_if(env.begin(), env.end(),
                               [&name](const auto& entry) { return entry.first == name; });
        if (it != env.end())
            it->second = value;
        else
            env.emplace_back(name, value);
    }
    // The path travels as a variable, not as part of the script, so blanks or quotes in it need no
    // escaping.
    env.emplace_back(L"E2E_STDERR_FILE", wide(stderrFile));
    // The shell only redirects the standard error and then becomes the launcher.
    std::vector<std::wstring> shellArgs = {L"-c", LR"(exec "$0" "$@" 2>"$E2E_STDERR_FILE")",
                                           wide(exe)};
    // After the script, the shell takes the executable as $0 and the rest as "$@", which keeps
    // empty arguments and blanks intact. Through exec the launcher keeps the shell's process, so
    // waiting and killing act on the launcher itself.
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    auto process = std::make_unique<platform::ChildProcess>();
    platform::SysError err;
    EXPECT_TRUE(process->start(L"/bin/sh", shellArgs, env, &err)) << err.text;
    return process;
}

RunResult E2eTest::finish(platform::ChildProcess& process, const fs::path& stderrFile) {
    RunResult r;
    // -100 means that the wait gave no exit code. The error file is read only after the wait, when
    // the launcher has finished writing.
    r.exitCode = process.wait().value_or(-100);
    if (fs::exists(stderrFile))
        r.stderrText = readFile(stderrFile);
    return r;
}

RunResult E2eTest::run(const fs::path& exe, const std::vector<std::wstring>& args,
                       const Env& extraEnv) {
    // Counts over all tests of the process, so several runs in one test keep separate error files
    // for TearDown to print.
    static int runs = 0;
    const fs::path stderrFile = root_.path() / ("stderr-" + std::to_string(++runs) + ".txt");
    auto process = startLauncher(exe, args, extraEnv, stderrFile);
    return finish(*process, stderrFile);
}

RunResult E2eTest::runWithin(int seconds, const fs::path& exe, const Env& extraEnv,
                             const std::vector<std::wstring>& args) {
    // This counter is separate from the one in run; the other file prefix keeps their first files,
    // for example, from colliding.
    static int runs = 0;
    const fs::path stderrFile = root_.path() / ("stderr-within-" + std::to_string(++runs) + ".txt");
    auto process = startLauncher(exe, args, extraEnv, stderrFile);
    if (std::optional<int> code = process->waitUpTo(seconds * 1000)) {
        RunResult r;
        r.exitCode = *code;
        r.stderrText = fs::exists(stderrFile) ? readFile(stderrFile) : std::string();
        return r;
    }
    // The killed process is still waited for, and what it had written to standard error is kept.
    // Its exit code is then replaced, so a timeout cannot be taken for an ordinary end.
    process->kill();
    RunResult r = finish(*process, stderrFile);
    r.exitCode = RunResult::kTimedOut;
    return r;
}

std::vector<StubRecord> E2eTest::records() const {
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error code, a folder that cannot be read gives no records instead of an exception.
    for (const auto& entry : fs::directory_iterator(records_, ec)) {
        if (entry.path().extension() == ".txt")
            files.push_back(entry.path());
    }
    // A directory is listed in no fixed order; sorting makes the records follow their file names.
    std::sort(files.begin(), files.end());
    std::vector<StubRecord> out;
    for (const fs::path& f : files)
        out.push_back(parseRecord(readFile(f)));
    return out;
}

// Returns as soon as there are at least `count` records, possibly more. When time runs out it
// returns what is there, so the caller must check the size.
std::vector<StubRecord> E2eTest::waitForRecords(size_t count, int seconds) const {
    for (int i = 0; i < seconds * 50; ++i) {
        std::vector<StubRecord> r = records();
        if (r.size() >= count)
            return r;
        sleepMs(20);
    }
    return records();
}

// Getting the instance lock proves that no launcher holds it. It is released at once, as a
// launcher started meanwhile would find it taken; do not call this while one is starting.
bool E2eTest::waitForLauncherExit(int seconds) {
    for (int i = 0; i < seconds * 50; ++i) {
        platform::NamedLock lock = nullptr;
        if (platform::acquireNamedLock(Launcher::kInstanceMutexName, lock) ==
            platform::LockResult::acquired) {
            platform::releaseNamedLock(lock);
            return true;
        }
        sleepMs(20);
    }
    return false;
}

bool E2eTest::waitForRequests(const std::string& path, size_t count, int seconds) const {
    for (int i = 0; i < seconds * 50; ++i) {
        if (server_.count(path) >= count)
            return true;
        sleepMs(20);
    }
    return false;
}

std::string E2eTest::launcherPackage(const fs::path& binary) {
    testsupport::TempDir scratch;
    const fs::path zip = scratch.path() / "launcher.zip";
    // The mode marks a regular file with 0755 rights, so the unpacked launcher can be executed.
    // The bytes are read back before the scratch folder goes away.
    testsupport::writeZip(zip, {testsupport::unixFile("launcher.exe", readFile(binary), 0100755)});
    return readFile(zip);
}

std::vector<std::string> E2eTest::exitResults(size_t count, int seconds) const {
    // The list is rebuilt in each round, so no event is counted twice. The deadline is checked
    // after collecting, so even 0 seconds gives one look.
    for (int i = 0;; ++i) {
        std::vector<std::string> results;
        for (const std::string& e : collector_.events()) {
            if (e.find(R"("LogName":"launcher.exit")") == std::string::npos)
                continue;
            const std::string key = R"("s@result":")";
            const size_t at = e.find(key);
            // An exit event without a result text is skipped and does not count towards `count`.
            if (at == std::string::npos)
                continue;
            const size_t from = at + key.size();
            results.push_back(e.substr(from, e.find('"', from) - from));
        }
        if (results.size() >= count || i >= seconds * 50)
            return results;
        sleepMs(20);
    }
}

// A log that does not exist reads as empty, so tests can search it without a check.
std::string E2eTest::logOf(const fs::path& dir) const {
    const fs::path log = dir / "storage" / "Output.launcher.log";
    return fs::exists(log) ? readFile(log) : std::string();
}

}  // namespace e2e
