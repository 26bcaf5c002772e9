/*
 * Runs one child program with its own argument list and a modified copy of this process's
 * environment, then waits for it or kills it. startChildProcess returns a heap object that holds
 * the pid, and wait and waitUpTo delete that object once waitpid has given a final answer. kill
 * only sends the signal, so one of the waits must still follow to collect the child.
 */
#include "platform/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os.h"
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

struct ChildProcessObject {
    pid_t pid = 0;
};

ChildProcessObject* os::startChildProcess(const ChildProcessObject* owned, const std::wstring& file,
                                          const std::vector<std::wstring>& args,
                                          const ChildProcess::Environment& env, SysError* err) {
    if (owned || file.empty()) {
        if (err)
            *err = errnoError(owned ? EBUSY : ENOENT);
        return nullptr;
    }
    std::vector<std::string> argBytes{native(file)};
    for (const std::wstring& a : args)
        argBytes.push_back(native(a));
    // The pointers are taken only once argBytes is complete, because a growing vector moves its
    // strings and would leave them dangling.
    std::vector<char*> argv;
    for (std::string& a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envBytes;
    for (const auto& [name, value] : env)
        envBytes.push_back(native(name) + "=" + native(value));
    // Inherited variables come after those from env, minus the ones env sets: with PATH in env, an
    // inherited PATH=/bin is dropped.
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
    // posix_spawn returns the error number instead of setting errno, and it does not search PATH
    // for argv[0].
    if (int e = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data())) {
        if (err)
            *err = errnoError(e);
        return nullptr;
    }
    return new ChildProcessObject{pid};
}

std::optional<int> ChildProcess::wait() {
    if (!child_)
        return std::nullopt;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(child_->pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    delete child_;
    child_ = nullptr;
    if (r < 0)
        return std::nullopt;
    // A child ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<int> ChildProcess::waitUpTo(int timeoutMs) {
    if (!child_)
        return std::nullopt;
    constexpr int kPollMs = 10;
    // With timeoutMs 25 the child is polled after about 0, 10, 20 and 30 ms; a timeout of 0 polls
    // once. On timeout child_ is kept, so the caller can wait again or kill.
    for (int waited = 0;; waited += kPollMs) {
        int status = 0;
        pid_t r = waitpid(child_->pid, &status, WNOHANG);
        if (r < 0 && errno == EINTR)
            continue;
        if (r != 0) {
            delete child_;
            child_ = nullptr;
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
    return child_ && ::kill(child_->pid, SIGKILL) == 0;
}

}  // namespace platform
