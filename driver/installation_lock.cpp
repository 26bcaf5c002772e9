#include "driver/installation_lock.h"

#include <string>

#include "apply/file_ops.h"
#include "config/storage_layout.h"
#include "core/log.h"
#include "core/strings.h"
#include "platform/system.h"

namespace Launcher {

RESULT_CODE CInstallationLock::acquire() {
    if (held())
        return SUCCESS;
    const std::wstring dir = storageDir();
    createDirectories(dir.c_str());
    const std::wstring path = dir + kInstallationLockFile;
    platform::NamedLock lock = nullptr;
    platform::SysError err;
    switch (platform::acquireInstallationLock(path, lock, &err)) {
        case platform::LockResult::acquired:
            reset(lock);
            return SUCCESS;
        case platform::LockResult::failed:
            logMessage("fail to lock the installation %s : %s", toUtf8(path).c_str(),
                       err.text.c_str());
            return SUCCESS;
        case platform::LockResult::heldElsewhere:
            break;
    }
    return kInstallationBusy;
}

RESULT_CODE CInstallationLock::acquireWaiting(RunServices& run, std::uint64_t waitMs) {
    RESULT_CODE r = acquire();
    if (r != kInstallationBusy)
        return r;
    logMessage("another launcher is updating %s : wait for it", toUtf8(launcherDir()).c_str());
    run.setBusyAnimation(true);
    const std::uint64_t start = platform::tickCountMs();
    while (r == kInstallationBusy) {
        if (run.cancelRequested()) {
            r = USERCANCELED;
            break;
        }
        if (platform::tickCountMs() - start >= waitMs) {
            logMessage("another launcher is still updating %s : give up",
                       toUtf8(launcherDir()).c_str());
            break;
        }
        platform::sleepMs(kInstallationPollMs);
        r = acquire();
    }
    run.setBusyAnimation(false);
    return r;
}

std::string busyInstallationText() {
    return "Another launcher has been updating this installation (" + toUtf8(launcherDir()) +
           ") for " + std::to_string(kInstallationWaitMs / 60000) +
           " minutes. Start the launcher again when that one has finished.";
}

}  // namespace Launcher
