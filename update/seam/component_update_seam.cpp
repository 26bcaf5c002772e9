/*
 * Holds one process-wide callback behind a mutex, for entriesKept() to run.
 */
#include "update/seam/component_update_seam.h"

#include <mutex>

#include "update/component_update.h"

namespace Launcher {
namespace {

std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}
std::function<void()>& afterKeepHook() {
    static std::function<void()> hook;
    return hook;
}

}  // namespace

void entriesKept() {
    std::function<void()> hook;
    {
        // The hook is copied under the lock and called after it is released, so a hook may itself
        // call setAfterKeepHook() without deadlock.
        std::lock_guard lock(hookMutex());
        hook = afterKeepHook();
    }
    if (hook)
        hook();
}

namespace seam {

void setAfterKeepHook(std::function<void()> hook) {
    std::lock_guard lock(hookMutex());
    afterKeepHook() = std::move(hook);
}

}  // namespace seam
}  // namespace Launcher
