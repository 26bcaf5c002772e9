#pragma once
// The single-instance lock: one launcher per user at a time, except that a relaunched
// launcher waits a little for the one that started it to end.
#include <cstdint>
#include <string>

#include "platform/lock.h"
#include "util/owner.h"

namespace Launcher {

inline constexpr const wchar_t kInstanceMutexName[] = L"fLauncher made by Halvard and since 2015";
// How long a relaunched launcher waits for the lock, and how often it looks.
inline constexpr std::uint64_t kRelaunchWaitMs = 3000;
inline constexpr unsigned kRelaunchPollMs = 50;

// True when the whole command line is a relaunch word (core/relaunch_chain.h), ignoring
// letter case.
bool isRelaunchCommandLine(const wchar_t* commandLine);

class CInstanceLock : public _Util::_TSmartPtrEX<platform::NamedLockObject> {
public:
    explicit CInstanceLock(std::wstring name = kInstanceMutexName)
        : _TSmartPtrEX(nullptr, &platform::releaseNamedLock), name_(std::move(name)) {}

    // True when the lock is held afterwards. Held elsewhere: false at once, unless the
    // command line is a relaunch word, in which case it tries again every 50 ms for up to
    // 3000 ms. A lock that cannot be created at all counts as held elsewhere.
    bool acquire(const wchar_t* commandLine);
    bool held() const { return handle_ != nullptr; }

private:
    // One attempt; true when it was created now (and is held).
    bool tryOnce(bool& failed);

    std::wstring name_;
};

}  // namespace Launcher
