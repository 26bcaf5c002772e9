#include "win/instance_lock.h"

#include "core/relaunch_chain.h"
#include "platform/system.h"

namespace Launcher {

bool isRelaunchCommandLine(const wchar_t* commandLine) {
    return relaunchChainOf(commandLine).has_value();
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
