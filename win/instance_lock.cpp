/*
 * Takes the named lock and, for a relaunch command line, polls until the earlier holder lets go.
 * tryOnce tells a lock held elsewhere from one that cannot be created, so acquire stops polling on
 * the latter. The base class owns the handle.
 */
#include "win/instance_lock.h"

#include "core/strings.h"
#include "platform/system.h"

namespace Launcher {
namespace {

constexpr const char* kRelaunchWords[] = {"rerun", "lauhcher_rerun", "lauhcheraws_rerun",
                                          "rerun_elevated"};

}  // namespace

bool isRelaunchCommandLine(const wchar_t* commandLine) {
    if (!commandLine)
        return false;
    std::string text = toUtf8(commandLine);
    // Only A to Z are lowered, and the whole text must match: "ReRun" does, "rerun x" does not.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    for (const char* word : kRelaunchWords) {
        if (text == word)
            return true;
    }
    return false;
}

bool CInstanceLock::tryOnce(bool& failed) {
    platform::NamedLock lock = nullptr;
    platform::LockResult r = platform::acquireNamedLock(name_, lock);
    failed = r == platform::LockResult::failed;
    if (r != platform::LockResult::acquired)
        return false;
    reset(lock);
    return true;
}

bool CInstanceLock::acquire(const wchar_t* commandLine) {
    if (held())
        return true;
    bool failed = false;
    if (tryOnce(failed))
        return true;
    if (failed || !commandLine || !*commandLine)
        return false;
    if (isRelaunchCommandLine(commandLine)) {
        const std::uint64_t startMs = platform::tickCountMs();
        for (;;) {
            // Checked before the sleep, so the last attempt can fall slightly past the limit: at
            // 3000 ms it still sleeps 50 and tries again.
            if (platform::tickCountMs() - startMs > kRelaunchWaitMs)
                break;
            platform::sleepMs(kRelaunchPollMs);
            if (tryOnce(failed) || failed)
                break;
        }
    }
    // Success, failure and timeout all leave the loop the same way, so the handle decides.
    return held();
}

}  // namespace Launcher
