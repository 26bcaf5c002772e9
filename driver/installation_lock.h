#pragma once
// The installation lock: held around the update sequence, so that two launchers that do not
// share the single-instance lock (two sessions, two users) never update one installation at
// once.
#include <cstdint>
#include <string>

#include "core/result_codes.h"
#include "core/run_services.h"
#include "platform/lock.h"
#include "util/owner.h"

namespace Launcher {

// The lock file, in the installation's storage folder.
inline constexpr wchar_t kInstallationLockFile[] = L"update.lock";
// A launcher that finds the installation busy waits this long (ten minutes: the other one may
// be downloading a whole game) before it gives up.
inline constexpr std::uint64_t kInstallationWaitMs = 10 * 60 * 1000;
inline constexpr unsigned kInstallationPollMs = 200;
// The result of a run that gave up waiting: a code no other step raises, reported as it is
// and explained by busyInstallationText instead of a fatal error.
inline constexpr RESULT_CODE kInstallationBusy = NOT_ASSIGNED;

class CInstallationLock : public _Util::_TSmartPtrEX<platform::NamedLockObject> {
public:
    CInstallationLock() : _TSmartPtrEX(nullptr, &platform::releaseNamedLock) {}

    // Tries once. SUCCESS when held afterwards, and also when the lock file cannot be had at
    // all (the sequence's own write checks then decide; logged). kInstallationBusy when
    // another launcher holds it.
    RESULT_CODE acquire();
    // While another launcher holds the lock, waits for it with the busy animation on, trying
    // every kInstallationPollMs: SUCCESS as acquire() does, USERCANCELED when the run was
    // cancelled meanwhile, kInstallationBusy when it is still held after `waitMs`.
    RESULT_CODE acquireWaiting(RunServices& run, std::uint64_t waitMs = kInstallationWaitMs);
    bool held() const { return handle_ != nullptr; }
};

// What the player reads when the wait ended without the lock, instead of a fatal error.
std::string busyInstallationText();

}  // namespace Launcher
