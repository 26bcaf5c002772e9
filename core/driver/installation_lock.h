#pragma once
// The installation lock: held around the update sequence, so that two launchers that do not
// share the single-instance lock (two sessions, two users) never update one installation at
// once.
#include <string>

#include "core/result_codes.h"
#include "platform/lock.h"
#include "util/owner.h"

namespace Launcher {

// The lock file, in the installation's storage folder.
inline constexpr wchar_t kInstallationLockFile[] = L"update.lock";

class CInstallationLock : public _Util::_TSmartPtrEX<platform::NamedLockObject> {
public:
    CInstallationLock() : _TSmartPtrEX(nullptr, &platform::releaseNamedLock) {}

    // Tries once. SUCCESS when held afterwards, and also when the lock file cannot be had at
    // all (the sequence's own write checks then decide; logged). NOT_COMPLETE when another
    // launcher holds it (busyInstallationText explains it to the player).
    RESULT_CODE acquire();
    bool held() const { return handle_ != nullptr; }
};

// The line below the fatal code when another launcher holds the installation lock.
std::string busyInstallationText();

}  // namespace Launcher
