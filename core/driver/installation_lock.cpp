/*
 * Tries once for the installation's lock file and words the message for the player when another
 * launcher has it. Ownership of a lock obtained goes to the base class, which keeps it with the
 * release function given in the constructor.
 */
#include "core/driver/installation_lock.h"

#include <string>

#include "apply/file_ops.h"
#include "config/storage_layout.h"
#include "core/log.h"
#include "core/strings.h"

namespace Launcher {

RESULT_CODE CInstallationLock::acquire() {
    if (held())
        return SUCCESS;
    const std::wstring dir = storageDir();
    createDirectories(dir.c_str());
    // No separator is added here, so storageDir() must end with one.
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
            // held() stays false here although the result is SUCCESS.
            return SUCCESS;
        case platform::LockResult::heldElsewhere:
            break;
    }
    logMessage("another launcher is updating %s", toUtf8(launcherDir()).c_str());
    return NOT_COMPLETE;
}

std::string busyInstallationText() {
    return "Another launcher is updating this installation (" + toUtf8(launcherDir()) +
           "). Start it again when that one has finished.";
}

}  // namespace Launcher
