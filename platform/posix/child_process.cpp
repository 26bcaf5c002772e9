#include "platform/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fault_hooks.h"
#include "platform/posix/native.h"

extern char** environ;

namespace platform {
namespace {

using posix::errnoError;
using posix::native;

// "NAME=" of an environment entry, for matching variables that `env` replaces.
std::string entryName(const char* entry) {
    const char* eq = entry;
    while (*eq && *eq != '=')
        ++eq;
    return std::string(entry, eq);
}

}  // namespace

ChildProcess::~ChildProcess() {
    if (id_ != 0) {
        kill();
        wait();
    }
}

bool ChildProcess::start(const std::wstring& file, const std::vector<std::wstring>& args,
                         const Environment& env, SysError* err) {
    if (auto fault = detail::injectedFault(testing::Call::startProcess, file)) {
        if (err)
            *err = *fault;
        return false;
    }
    if (id_ != 0 || file.empty()) {
        if (err)
            *err = errnoError(id_ != 0 ? EBUSY : ENOENT);
        return false;
    }
    std::vector<std::string> argBytes{native(file)};
    for (const std::wstring& a : args)
        argBytes.push_back(native(a));
    std::vector<char*> argv;
    for (std::string& a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envBytes;
    for (const auto& [name, value] : env)
        envBytes.push_back(native(name) + "=" + native(value));
    for (char** e = environ; e && *e; ++e) {
        const std::string name = entryName(*e);
        bool replaced = false;
        for (const auto& [n, v] : env)
            replaced = replaced || native(n) == name;
        if (!replaced)
            envBytes.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : envBytes)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    if (int e = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data())) {
        if (err)
            *err = errnoError(e);
        return false;
    }
    id_ = pid;
    return true;
}

std::optional<int> ChildProcess::wait() {
    if (id_ == 0)
        return std::nullopt;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(static_cast<pid_t>(id_), &status, 0);
    } while (r < 0 && errno == EINTR);
    id_ = 0;
    if (r < 0)
        return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<int> ChildProcess::waitUpTo(int timeoutMs) {
    if (id_ == 0)
        return std::nullopt;
    constexpr int kPollMs = 10;
    for (int waited = 0;; waited += kPollMs) {
        int status = 0;
        pid_t r = waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
        if (r < 0 && errno == EINTR)
            continue;
        if (r != 0) {
            id_ = 0;
            if (r < 0)
                return std::nullopt;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (waited >= timeoutMs)
            return std::nullopt;
        usleep(kPollMs * 1000);
    }
}

bool ChildProcess::kill() {
    return id_ != 0 && ::kill(static_cast<pid_t>(id_), SIGKILL) == 0;
}

}  // namespace platform
