/*
 * Runs an nginx child process for a test and reads back what it logged. Starting draws a random
 * port, has the script write a configuration into the state folder, launches the server and polls
 * it over HTTP until it answers, fails or runs out of time; a port conflict leads to another round
 * with a new port. The two logs in the state folder are the only channel back from the server: the
 * error log decides whether a start is retried, and the access log is parsed into entries on
 * request.
 */
#include "tests/support/nginx_server.h"

#include <chrono>
#include <random>
#include <sstream>
#include <thread>

#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "tools/build_paths.h"

namespace testsupport {
namespace fs = std::filesystem;

namespace {

constexpr int kStartAttempts = 20;
constexpr auto kStartWait = std::chrono::seconds(10);
constexpr auto kPoll = std::chrono::milliseconds(20);

// Each byte becomes one wide character, which is right for ASCII text only; paths go through the
// overload below instead.
std::wstring wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}
std::wstring wide(const fs::path& p) {
    return p.wstring();
}

// Any HTTP response counts, a 404 included, because the result is true as soon as a response
// arrived. A silent port costs at most about 0.2 seconds to connect and one second to read.
bool answers(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(0, 200 * 1000);
    client.set_read_timeout(1, 0);
    return static_cast<bool>(client.Get("/"));
}

int randomPort() {
    static std::mt19937 rng(std::random_device{}());
    return std::uniform_int_distribution<int>(20000, 59999)(rng);
}

// A missing file reads as empty, so the logs can be polled before nginx has created them.
std::string fileText(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) ? readFile(p) : std::string();
}

// The quoted field starting at `pos` (without the quotes); "-" stands for none.
bool quoted(const std::string& line, size_t& pos, std::string& out) {
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    if (pos >= line.size() || line[pos] != '"')
        return false;
    const size_t end = line.find('"', pos + 1);
    if (end == std::string::npos)
        return false;
    out = line.substr(pos + 1, end - pos - 1);
    if (out == "-")
        out.clear();
    pos = end + 1;
    return true;
}

}  // namespace

// For `7 2 GET /cdn/a 206 100 "-" "bytes=0-99" 1700000000.5 0.02` the stream reads up to 100, the
// quoted fields give "" and "bytes=0-99", and the tail gives the two times. After a false return
// `out` may be partly filled.
bool parseAccessLine(const std::string& line, AccessEntry& out) {
    std::istringstream head(line);
    out = AccessEntry();
    if (!(head >> out.connection >> out.numberOnConnection >> out.method >> out.uri >> out.status >>
          out.bytes))
        return false;
    // If the line ends right after the byte count, tellg gives -1, which becomes a huge position
    // that `quoted` rejects.
    size_t pos = static_cast<size_t>(head.tellg());
    if (!quoted(line, pos, out.ifModifiedSince) || !quoted(line, pos, out.range))
        return false;
    std::istringstream tail(line.substr(pos));
    return static_cast<bool>(tail >> out.endTime >> out.seconds);
}

NginxServer::NginxServer(fs::path root, fs::path state, std::string cdnRate, NginxRanges ranges)
    : root_(std::move(root)),
      state_(std::move(state)),
      cdnRate_(std::move(cdnRate)),
      ranges_(ranges) {}

NginxServer::~NginxServer() {
    stop();
}

std::string NginxServer::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

bool NginxServer::start(std::string& error) {
    stop();
    fs::create_directories(state_);
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        const int port = randomPort();
        if (answers(port))
            continue;  // taken
        std::vector<std::wstring> configArgs = {wide(std::string(NGINX_SCRIPT_PATH)), L"config",
                                                wide(root_), wide(state_), std::to_wstring(port)};
        if (!cdnRate_.empty())
            configArgs.push_back(wide(cdnRate_));
        const platform::ChildProcess::Environment configEnv = {
            {L"NGINX_IGNORE_RANGES", ranges_ == NginxRanges::ignored ? L"1" : L"0"}};
        platform::ChildProcess config;
        if (!config.start(L"/bin/bash", configArgs, configEnv) || config.wait().value_or(-1) != 0) {
            error = "scripts/nginx.sh config failed";
            return false;
        }
        // An [emerg] line left from an earlier attempt would end the wait below at once.
        fs::remove(state_ / "error.log");
        process_ = std::make_unique<platform::ChildProcess>();
        if (!process_->start(L"/bin/bash",
                             {wide(std::string(NGINX_SCRIPT_PATH)), L"exec", wide(state_)}, {})) {
            error = "nginx could not be started";
            return false;
        }
        const auto until = std::chrono::steady_clock::now() + kStartWait;
        bool up = false;
        while (!up && std::chrono::steady_clock::now() < until) {
            // nginx logs a failed start, such as a port it cannot bind, as [emerg]; leaving here
            // saves the rest of the ten seconds.
            if (fileText(state_ / "error.log").find("[emerg]") != std::string::npos)
                break;
            up = answers(port);
            if (!up)
                std::this_thread::sleep_for(kPoll);
        }
        if (up) {
            port_ = port;
            return true;
        }
        const std::string log = errorLog();
        stop();
        // Another process can take the port after the check above. Only that case is worth a new
        // port; a bad configuration would fail again on each one.
        if (log.find("Address already in use") == std::string::npos) {
            error = "nginx did not come up: " + log;
            return false;
        }
    }
    error = "no free loopback port for nginx";
    return false;
}

void NginxServer::stop() {
    if (!process_)
        return;
    // Waiting after the kill ensures the child has ended before its handle goes and before a
    // restart reuses the state folder.
    process_->kill();
    process_->wait();
    process_.reset();
}

std::vector<AccessEntry> NginxServer::accessLog() const {
    std::vector<AccessEntry> out;
    std::istringstream lines(fileText(state_ / "access.log"));
    std::string line;
    while (std::getline(lines, line)) {
        AccessEntry e;
        if (parseAccessLine(line, e))
            out.push_back(e);
    }
    return out;
}

std::string NginxServer::errorLog() const {
    return fileText(state_ / "error.log");
}

int refusedLoopbackPort() {
    for (;;) {
        const int port = randomPort();
        if (!answers(port))
            return port;
    }
}

}  // namespace testsupport
