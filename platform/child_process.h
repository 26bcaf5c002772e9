#pragma once
// A child process that this process starts, waits for and may end: an argument vector and
// extra environment variables in, an exit status out. (Starting programs the way the shell
// does is platform/process.h.)
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace platform {

// One started child; opaque (the implementation's process handle).
struct ChildProcessObject;

class ChildProcess {
public:
    using Environment = std::vector<std::pair<std::wstring, std::wstring>>;

    ChildProcess() = default;
    // Ends and collects a child that still runs, so that none outlives its owner.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the executable `file` (a full path) with `args` after its own name, in this
    // process's environment plus `env` (which replaces variables of the same name). False
    // (with err) when it could not be started or a child is already owned.
    bool start(const std::wstring& file, const std::vector<std::wstring>& args,
               const Environment& env, SysError* err = nullptr);
    // Waits until the child ends. Its exit status, or -1 when a signal ended it; nullopt when
    // no child is owned.
    std::optional<int> wait();
    // Ends the child at once, without giving it a chance to clean up. Call wait() afterwards.
    bool kill();
    bool running() const { return child_ != nullptr; }

private:
    ChildProcessObject* child_ = nullptr;
};

}  // namespace platform
