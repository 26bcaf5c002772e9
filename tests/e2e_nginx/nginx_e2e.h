#pragma once
// The nginx suite's fixture: a release tree written by the release publisher, served by nginx
// on loopback (scripts/nginx.sh, as in the demonstration), a launcher installed into a
// temporary folder whose cached URL configuration points at that server (application data,
// registry root and lock folder temporary as well), and the runs of the real programs: the
// launcher of this build and the demonstration's app loader. Every run is bounded in time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "expapply/build_paths.h"
#include "platform/child_process.h"
#include "platform/env.h"
#include "platform/library.h"
#include "platform/lock.h"
#include "tests/support/launcher_env.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tools/build_paths.h"
#include "tools/release_publisher.h"
#include "update/checksum.h"
#include "win/instance_lock.h"

namespace e2enginx {

namespace fs = std::filesystem;
using Env = platform::ChildProcess::Environment;

inline std::wstring wide(const fs::path& p) {
    return tools::widePath(p);
}
inline std::wstring wide(const std::string& s) {
    return tools::widePath(fs::path(s));
}

inline void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

inline rapidjson::Document parseJsonFile(const fs::path& file) {
    rapidjson::Document doc;
    std::error_code ec;
    doc.Parse(fs::exists(file, ec) ? testsupport::readFile(file).c_str() : "");
    return doc;
}

// Relative path -> content of the regular files below `root`, minus `skip` (top-level names).
inline std::map<std::string, std::string> filesOf(const fs::path& root,
                                                  const std::vector<std::string>& skip = {}) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(root).generic_string();
        const std::string top = rel.substr(0, rel.find('/'));
        if (std::find(skip.begin(), skip.end(), top) != skip.end()) {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            out[rel] = testsupport::readFile(it->path());
    }
    return out;
}

struct LauncherRun {
    int exitCode = -100;
    bool timedOut = false;
    std::string stderrText;
};

// What the portal of a published release names; an empty list or text keeps nginx's own.
struct PortalOptions {
    std::vector<std::string> portals = {};  // default: nginx's portal
    std::vector<std::string> cdns = {};     // default: nginx's CDN
    std::string rumUrl = {};                // default: nginx's collector stub
};

class NginxE2eTest : public ::testing::Test {
protected:
    static constexpr int kRunSeconds = 120;
    static constexpr const char* kRumKey = "E2eNginxCollectorKey0123456789abcdefABCD";

    // With a key, every publish signs what it writes.
    tools::SigningOptions signing_;

    void SetUp() override {
        install_ = root_.path() / "install";
        release_ = root_.path() / "release";
        stage_ = root_.path() / "stage";
        records_ = root_.path() / "records";
        for (const char* d : {"home/data", "home/config", "home/run"})
            fs::create_directories(root_.path() / d);
        for (const fs::path& d : {install_, release_, stage_, records_})
            fs::create_directories(d);
        // The test looks at the installation's instance lock, which lives only in a folder that
        // no one else can write.
        fs::permissions(root_.path() / "home/run", fs::perms::owner_all);
        env_.set(L"XDG_RUNTIME_DIR", wide(root_.path() / "home/run"));
        testsupport::writeFile(stage_ / "rum.key", kRumKey);
        ASSERT_EQ(runTool(DEMO_CONTENT_BUILD_PATH, {L"images", wide(stage_ / "images")}), 0);
    }

    void TearDown() override {
        EXPECT_TRUE(waitForLauncherExit(60)) << "a launcher of the installation still runs";
        if (HasFailure()) {
            const std::string text = log();
            std::cerr << "---- launcher log (last 6000 bytes)\n"
                      << text.substr(text.size() > 6000 ? text.size() - 6000 : 0) << "\n";
            for (const auto& e : requests())
                std::cerr << "  request " << e.connection << "/" << e.numberOnConnection << " "
                          << e.method << " " << e.uri << " " << e.status << " " << e.bytes << "\n";
        }
        if (nginx_)
            nginx_->stop();
        env_.restore();
    }

    // --- the server and the release ---

    void startNginx(const std::string& cdnRate = std::string(),
                    testsupport::NginxRanges ranges = testsupport::NginxRanges::served) {
        if (nginx_)
            nginx_->stop();
        nginx_ = std::make_unique<testsupport::NginxServer>(release_, root_.path() / "nginx",
                                                            cdnRate, ranges);
        std::string error;
        ASSERT_TRUE(nginx_->start(error)) << error;
    }
    std::string base() const { return nginx_->baseUrl(); }

    using PortalOptions = e2enginx::PortalOptions;

    void publishPortal(PortalOptions options = {}) {
        tools::PortalRelease r;
        r.releaseTree = release_;
        r.portalUrls = options.portals.empty() ? std::vector<std::string>{base() + "/portal"}
                                               : options.portals;
        r.cdnUrls = options.cdns.empty() ? std::vector<std::string>{base() + "/cdn"} : options.cdns;
        r.rumUrl = options.rumUrl.empty() ? base() + "/rum/log" : options.rumUrl;
        r.rumKey = kRumKey;
        r.imagesDir = stage_ / "images";
        r.signing = signing_;
        tools::PortalReport report;
        std::string error;
        ASSERT_TRUE(tools::publishPortal({}, r, report, error)) << error;
    }

    tools::ComponentReport publish(Launcher::UPDATE kind, const std::string& version,
                                   const fs::path& source, bool patches = true, int zipLevel = 6) {
        tools::ComponentRelease r;
        r.kind = kind;
        r.version = version;
        r.sourceDir = source;
        r.releaseTree = release_;
        r.patches = patches;
        r.zipLevel = zipLevel;
        r.patchOptions.level = 3;
        r.signing = signing_;
        tools::ComponentReport report;
        std::string error;
        EXPECT_TRUE(tools::publishComponent({}, r, report, error)) << error;
        return report;
    }

    // A published file of the component's version folder on the CDN.
    static fs::path cdnFile(const tools::ComponentReport& report, const std::string& file) {
        return report.manifest.parent_path() / versionOf(report) / file;
    }

    // The component folders as they are to be installed.
    fs::path stageLauncher(const fs::path& binary = LAUNCHER_BUILD_PATH,
                           const std::string& name = "launcher") {
        const fs::path dir = stage_ / name;
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(binary, dir / "launcher.exe");
        fs::copy_file(EXPAPPLY_BUILD_LIBRARY, dir / platform::libraryFileName(L"expapply.dll"));
        fs::copy_file(stage_ / "images/Launcher_bg.bmp", dir / "Launcher_bg.bmp");
        fs::copy_file(stage_ / "images/favicon.ico", dir / "favicon.ico");
        return dir;
    }
    fs::path stageLoader(const std::string& version) {
        const fs::path dir = stage_ / ("loader-" + version);
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(DEMO_APP_LOADER_BUILD_PATH, dir / "ROviv.exe");
        fs::copy(fs::path(DEMO_SOURCE_DIR) / "loader", dir, fs::copy_options::recursive);
        testsupport::writeFile(dir / "version.txt", version + "\n");
        return dir;
    }
    // The game: a few files that change between versions and an asset pack of `packMib` MiB.
    fs::path stageGame(const std::string& version, int packMib = 2, bool compressible = false) {
        const fs::path dir = stage_ / ("game-" + version);
        fs::remove_all(dir);
        fs::create_directories(dir / "levels");
        testsupport::writeFile(dir / "version.txt", version + "\n");
        testsupport::writeFile(dir / "game.ini", "[game]\nversion=" + version + "\n");
        testsupport::writeFile(dir / ("levels/" + version + ".txt"), "level of " + version);
        testsupport::writeFile(dir / "levels/common.txt", "every version has this level\n");
        std::vector<std::wstring> args = {L"pack", wide(dir / "data/assets.pak"), wide(version),
                                          std::to_wstring(packMib)};
        if (compressible)
            args.push_back(L"compressible");
        fs::create_directories(dir / "data");
        EXPECT_EQ(runTool(DEMO_CONTENT_BUILD_PATH, args), 0);
        return dir;
    }

    // A release with the launcher of this build and both components at `version`.
    void publishFirstRelease(const std::string& version = "1.0.0") {
        publishPortal();
        publish(Launcher::launcher, LAUNCHER_RECORD_VERSION, stageLauncher());
        publish(Launcher::app_loader, version, stageLoader(version));
        publish(Launcher::app_game, version, stageGame(version));
    }

    // The launcher of the stage, installed, its cached configuration pointing at the portal.
    void installLauncher(const std::string& stageName = "launcher") {
        fs::copy(stage_ / stageName, install_,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        fs::path cached;
        std::string error;
        ASSERT_TRUE(tools::cacheUrlConfig(release_, install_, cached, error)) << error;
    }

    // --- runs ---

    Env environment(const fs::path& record) const {
        const fs::path home = root_.path() / "home";
        Env env = testsupport::launcherEnvironment(home / "data", home / "config", home / "run");
        env.emplace_back(L"DEMO_APP_LOADER_RECORD", wide(record));
        return env;
    }

    // Runs the installed launcher until it ends (killed after `seconds`), with `args` on its
    // command line. `whileRunning` is called once the process started; it may end it.
    LauncherRun runLauncher(const std::function<void(platform::ChildProcess&)>& whileRunning = {},
                            const Env& extra = {}, int seconds = kRunSeconds,
                            const std::vector<std::wstring>& args = {}) {
        ++runs_;
        const fs::path stderrFile = root_.path() / ("stderr-" + std::to_string(runs_) + ".txt");
        Env env = environment(recordPath(runs_));
        for (const auto& entry : extra)
            env.push_back(entry);
        env.emplace_back(L"E2E_STDERR_FILE", wide(stderrFile));
        platform::ChildProcess child;
        platform::SysError err;
        LauncherRun run;
        // The shell redirects the standard error and becomes the launcher.
        std::vector<std::wstring> shell = {
            L"-c", LR"sh(cd "$(dirname "$0")" && exec "$0" "$@" 2>"$E2E_STDERR_FILE")sh",
            wide(install_ / "launcher.exe")};
        shell.insert(shell.end(), args.begin(), args.end());
        if (!child.start(L"/bin/sh", shell, env, &err)) {
            ADD_FAILURE() << "cannot start the launcher: " << err.text;
            return run;
        }
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::thread watchdog([&] {
            std::unique_lock lock(m);
            if (!cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return done; })) {
                run.timedOut = true;
                child.kill();
            }
        });
        if (whileRunning)
            whileRunning(child);
        run.exitCode = child.wait().value_or(-100);
        {
            std::lock_guard lock(m);
            done = true;
        }
        cv.notify_all();
        watchdog.join();
        run.stderrText = testsupport::readFile(stderrFile);
        EXPECT_FALSE(run.timedOut) << "the launcher run " << runs_ << " did not end in time";
        return run;
    }

    fs::path recordPath(int run) const {
        return records_ / ("run" + std::to_string(run) + ".json");
    }
    // The app loader's record of run `run` (the last one by default), waiting for it.
    rapidjson::Document waitForRecord(int run = 0, int seconds = 30) const {
        const fs::path path = recordPath(run ? run : runs_);
        for (int i = 0; i < seconds * 50 && !fs::exists(path); ++i)
            sleepMs(20);
        return parseJsonFile(path);
    }
    bool loaderStarted(int run = 0) const {
        sleepMs(300);  // the launcher starts the app loader just before it ends
        return fs::exists(recordPath(run ? run : runs_));
    }

    // Bounded wait until no launcher of this installation holds the instance lock (a
    // relaunched one runs on its own).
    bool waitForLauncherExit(int seconds) const {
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

    // --- what the installation holds ---

    std::string installedVersion(Launcher::UPDATE kind) const {
        const fs::path record = kind == Launcher::app_game
                                    ? install_ / "Game/app_game_version.json"
                                    : install_ / "storage/app_loader_version.json";
        const rapidjson::Document doc = parseJsonFile(record);
        if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("update") ||
            !doc["update"].IsObject() || !doc["update"].HasMember("version"))
            return "(none)";
        return doc["update"]["version"].GetString();
    }
    fs::path brandDir() const { return root_.path() / "home/data/CORVCOM"; }
    fs::path tmpDir() const { return root_.path() / "home/data/.cvtmp/CORVCOM"; }
    std::string log() const {
        const fs::path file = install_ / "storage/Output.launcher.log";
        return fs::exists(file) ? testsupport::readFile(file) : std::string();
    }

    // Requests nginx served since `mark` (a count of earlier requests).
    std::vector<testsupport::AccessEntry> requests(size_t mark = 0) const {
        if (!nginx_)
            return {};
        auto all = nginx_->accessLog();
        all.erase(all.begin(),
                  all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())));
        return all;
    }
    size_t requestMark() const { return nginx_ ? nginx_->accessLog().size() : 0; }

    static bool endsWith(const std::string& s, const std::string& end) {
        return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
    }
    // The requests for a file name (the last path component), in order.
    static std::vector<testsupport::AccessEntry> forFile(
        const std::vector<testsupport::AccessEntry>& all, const std::string& name) {
        std::vector<testsupport::AccessEntry> out;
        for (const auto& e : all)
            if (endsWith(e.uri, "/" + name))
                out.push_back(e);
        return out;
    }
    static std::vector<testsupport::AccessEntry> packages(
        const std::vector<testsupport::AccessEntry>& all) {
        std::vector<testsupport::AccessEntry> out;
        for (const auto& e : all)
            if (endsWith(e.uri, ".zip") || endsWith(e.uri, ".rtp"))
                out.push_back(e);
        return out;
    }

    // Rewrites one item of a published manifest ("full", or the patch from `from`) so that it
    // describes `file` as it is now: the CDN consistent with a file that is broken inside.
    static void describeAgain(const fs::path& manifest, const std::string& from,
                              const fs::path& file) {
        rapidjson::Document doc = parseJsonFile(manifest);
        rapidjson::Value& item =
            from.empty() ? doc["update"]["full"] : doc["update"]["from"][from.c_str()];
        item["size"].SetUint64(fs::file_size(file));
        const std::string sha = Launcher::fileDigestHex(wide(file), Launcher::DigestKind::sha256);
        item["checksum"].SetString(sha.c_str(), doc.GetAllocator());
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> writer(out);
        doc.Accept(writer);
        testsupport::writeFile(manifest, std::string(out.GetString(), out.GetSize()));
    }

    // Flips one byte in the middle of a file.
    static void flipByte(const fs::path& file) {
        std::string bytes = testsupport::readFile(file);
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
        testsupport::writeFile(file, bytes);
    }

    static int runTool(const char* exe, const std::vector<std::wstring>& args) {
        platform::ChildProcess child;
        if (!child.start(wide(std::string(exe)), args, {}))
            return -1;
        return child.wait().value_or(-1);
    }

    testsupport::TempDir root_;
    fs::path install_, release_, stage_, records_;
    std::unique_ptr<testsupport::NginxServer> nginx_;
    int runs_ = 0;

private:
    static std::string versionOf(const tools::ComponentReport& report) {
        const std::string& f = report.full.file;  // "<kind>-<version>.zip"
        return f.substr(f.find('-') + 1, f.size() - f.find('-') - 5);
    }
    testsupport::ScopedEnv env_;
};

}  // namespace e2enginx
