#include "tests/support/thread_starts.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h:
#include <tlhelp32.h>

#include <cstddef>
#include <cstdio>
#endif

namespace testsupport {

#ifdef _WIN32
namespace {

// Threads alive at once in a test program, with room to spare; one beyond it counts as
// started (only the wait at the end would miss it).
constexpr std::size_t kMaxLiveThreads = 1024;
constexpr DWORD kMaxWaitMs = 5000;

// The threads that have run their attach notifications: past Wine's start of the thread. Plain
// data under a slim lock, so it is usable from the first notification on and never destroyed.
struct StartedThreads {
    SRWLOCK lock = SRWLOCK_INIT;
    DWORD ids[kMaxLiveThreads] = {};
    bool overflow = false;

    void add(DWORD id) {
        AcquireSRWLockExclusive(&lock);
        DWORD* slot = find(0);
        if (slot)
            *slot = id;
        else
            overflow = true;
        ReleaseSRWLockExclusive(&lock);
    }
    void remove(DWORD id) {
        AcquireSRWLockExclusive(&lock);
        if (DWORD* slot = find(id))
            *slot = 0;
        ReleaseSRWLockExclusive(&lock);
    }
    bool contains(DWORD id) {
        AcquireSRWLockShared(&lock);
        const bool found = overflow || find(id);
        ReleaseSRWLockShared(&lock);
        return found;
    }

private:
    DWORD* find(DWORD id) {
        for (DWORD& slot : ids)
            if (slot == id)
                return &slot;
        return nullptr;
    }
};

StartedThreads started;

void NTAPI onThreadEvent(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_ATTACH)
        started.add(GetCurrentThreadId());
    else if (reason == DLL_THREAD_DETACH)
        started.remove(GetCurrentThreadId());
}

// The other threads of this process that have not run their attach notifications yet.
unsigned startingThreads() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    const DWORD process = GetCurrentProcessId();
    const DWORD self = GetCurrentThreadId();
    unsigned starting = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self &&
            !started.contains(entry.th32ThreadID))
            ++starting;
    CloseHandle(snapshot);
    return starting;
}

}  // namespace

// The loader calls the callbacks of this section in every thread it starts, before the thread's
// own code.
extern "C" __attribute__((section(".CRT$XLT"), used))
const PIMAGE_TLS_CALLBACK launcherTestThreadEvent = onThreadEvent;

void waitForThreadStarts() {
    unsigned starting = 0;
    for (DWORD waited = 0; waited < kMaxWaitMs; ++waited) {
        starting = startingThreads();
        if (starting == 0)
            return;
        Sleep(1);
    }
    std::fprintf(stderr, "test program: %u thread(s) still starting after %lu ms; ending anyway\n",
                 starting, static_cast<unsigned long>(kMaxWaitMs));
}
#else
void waitForThreadStarts() {}
#endif

}  // namespace testsupport
