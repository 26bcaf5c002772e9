#include "platform/process.h"

#include <dirent.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/os.h"
#include "platform/path.h"
#include "platform/posix/native.h"
#include "platform/posix/posix_only.h"
#include "platform/text.h"

extern char** environ;

namespace platform {
namespace {

using posix::errnoError;
using posix::native;

// The elevation helper of the desktop: asks for the administrator's consent, then runs the
// program as root.
constexpr const wchar_t kElevationHelper[] = L"pkexec";
constexpr size_t kMaxLinkBytes = 4096;

bool hasSeparator(const std::wstring& path) {
    for (wchar_t c : path) {
        if (isPathSeparator(c))
            return true;
    }
    return false;
}

// The processes started here are not waited for; the finished ones are collected at the next
// start so that they do not linger as zombies while the launcher runs.
class StartedChildren {
public:
    // Finished children are collected before the new pid is added, so the last ones may stay
    // zombies until another start.
    void add(pid_t pid) {
        std::lock_guard lock(mutex_);
        reapLocked();
        pids_.push_back(pid);
    }

private:
    // The caller must hold mutex_. waitpid gives 0 only while the child runs; a pid or an error
    // both mean that the entry must go, since the system may reuse the number. The last entry
    // fills the gap and i stays put to check it: if 10 has ended in {10, 20, 30}, the list becomes
    // {30, 20} and 30 is tested next.
    void reapLocked() {
        for (size_t i = 0; i < pids_.size();) {
            if (waitpid(pids_[i], nullptr, WNOHANG) != 0) {
                pids_[i] = pids_.back();
                pids_.pop_back();
            } else {
                ++i;
            }
        }
    }
    std::mutex mutex_;
    // Children not yet collected, in no particular order; guarded by mutex_.
    std::vector<pid_t> pids_;
};

StartedChildren& startedChildren() {
    // One list for the whole process; its construction on first use is thread-safe.
    static StartedChildren children;
    return children;
}

// Owns the spawn file actions. ok must be checked before use, and it keeps the destructor from
// destroying an object whose init failed.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    bool ok = false;
    SpawnActions() { ok = posix_spawn_file_actions_init(&actions) == 0; }
    ~SpawnActions() {
        if (ok)
            posix_spawn_file_actions_destroy(&actions);
    }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    bool ok = false;
    SpawnAttributes() { ok = posix_spawnattr_init(&attributes) == 0; }
    ~SpawnAttributes() {
        if (ok)
            posix_spawnattr_destroy(&attributes);
    }
};

SysError spawnError(int code) {
    return errnoError(code);
}

}  // namespace

std::vector<std::wstring> posix::startArguments(const std::wstring& dir, const std::wstring& file,
                                                const std::wstring& parameters,
                                                const std::wstring& verb, bool elevated) {
    std::vector<std::wstring> argv;
    std::wstring program = file;
    // Only a bare name is joined to dir: "/opt/app/" and "tool" give "/opt/app/tool". Trailing
    // separators are dropped first, so "/" gives "/tool", not "//tool".
    if (!dir.empty() && !file.empty() && !hasSeparator(file)) {
        program = dir;
        while (!program.empty() && isPathSeparator(program.back()))
            program.pop_back();
        program += kPathSeparator;
        program += file;
    }
    // The helper takes the program as its first argument, so it must come before it. A process
    // that is already elevated starts the program directly.
    if (equalsIgnoreCase(verb, kVerbRunAs) && !elevated)
        argv.push_back(kElevationHelper);
    argv.push_back(program);
    for (std::wstring& arg : splitCommandLine(parameters))
        argv.push_back(std::move(arg));
    return argv;
}

SysError os::startProcessAsPlayer(const std::wstring&, const std::wstring&, const std::wstring&,
                                  const std::vector<std::wstring>&) {
    // A process elevated through pkexec could drop to PKEXEC_UID; the stand-in leaves that
    // to the caller's fallback.
    return spawnError(ENOTSUP);
}

SysError os::startProcess(const std::wstring& dir, const std::wstring& file,
                          const std::wstring& parameters, const std::wstring& verb) {
    // An empty verb means the same as "open"; a verb other than "open" or kVerbRunAs is refused
    // before anything starts.
    if (!verb.empty() && !equalsIgnoreCase(verb, L"open") && !equalsIgnoreCase(verb, kVerbRunAs))
        return spawnError(EINVAL);
    if (file.empty())
        return spawnError(ENOENT);

    std::vector<std::wstring> args =
        posix::startArguments(dir, file, parameters, verb, platform::isProcessElevated());
    std::vector<std::string> bytes;
    bytes.reserve(args.size());
    for (const std::wstring& a : args)
        bytes.push_back(native(a));
    std::vector<char*> argv;
    // Points into bytes, which must not change until the spawn call has returned.
    for (std::string& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);

    SpawnActions actions;
    SpawnAttributes attributes;
    if (!actions.ok || !attributes.ok)
        return spawnError(ENOMEM);
    // The folder changes in the child only; this process keeps its own.
    if (!dir.empty()) {
        if (int e = posix_spawn_file_actions_addchdir_np(&actions.actions, native(dir).c_str()))
            return spawnError(e);
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Like a shell start on Windows: the child gets no descriptor of ours but the standard
    // three (a lock file or a log file must not live on in it).
    if (int e = posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3))
        return spawnError(e);
#endif
    // Its own session, so that the child outlives the launcher's terminal or process group;
    // signals are back to their defaults and none is blocked.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so SIGPIPE is reset by name.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes.attributes, &none);
    posix_spawnattr_setsigdefault(&attributes.attributes, &defaults);
    // The mask and the default set take effect only when their flags are given here.
    posix_spawnattr_setflags(&attributes.attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    // The helper is a bare name and needs the PATH search of posix_spawnp. The program itself goes
    // to posix_spawn, so a bare name without dir is not looked up in PATH.
    const bool helper = args.size() > 1 && args[0] == kElevationHelper;
    int e = helper ? posix_spawnp(&pid, argv[0], &actions.actions, &attributes.attributes,
                                  argv.data(), environ)
                   : posix_spawn(&pid, argv[0], &actions.actions, &attributes.attributes,
                                 argv.data(), environ);
    if (e != 0)
        return spawnError(e);
    startedChildren().add(pid);
    return SysError{};
}

long userCancelledCode() {
    return ECANCELED;
}

// Collects at most maxCount ids and returns true when that limit ends the scan, so a full list may
// be incomplete.
bool os::processIds(std::size_t maxCount, std::vector<std::uint32_t>& out) {
    out.clear();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc"), &closedir);
    if (!dir)
        return false;
    while (out.size() < maxCount) {
        // readdir returns null both at the end and on error; only errno tells them apart, so it is
        // cleared before each call.
        errno = 0;
        struct dirent* entry = readdir(dir.get());
        if (!entry)
            return errno == 0;
        const char* name = entry->d_name;
        std::uint32_t id = 0;
        bool digits = *name != '\0';
        // Process folders have purely numeric names: "42" is built as 4 * 10 + 2, while "self"
        // stops at its first letter and is skipped.
        for (const char* p = name; *p && digits; ++p) {
            if (*p < '0' || *p > '9')
                digits = false;
            else
                id = id * 10 + static_cast<std::uint32_t>(*p - '0');
        }
        if (digits && id != 0)
            out.push_back(id);
    }
    return true;
}

std::optional<std::wstring> processImagePath(std::uint32_t id) {
    std::string link = "/proc/" + std::to_string(id) + "/exe";
    std::string target(kMaxLinkBytes, '\0');
    ssize_t n = readlink(link.c_str(), target.data(), target.size());
    // A filled buffer may hold a cut path and is rejected. There is also no result when the link
    // cannot be read, for example because the process has ended.
    if (n <= 0 || static_cast<size_t>(n) >= target.size())
        return std::nullopt;
    target.resize(static_cast<size_t>(n));
    return posix::wide(target);
}

bool os::isProcessElevated() {
    // Elevated means an effective user id of root, so a set-user-ID root program counts too.
    return geteuid() == 0;
}

}  // namespace platform
