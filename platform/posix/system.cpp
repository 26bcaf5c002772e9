#include "platform/system.h"

#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "platform/env.h"
#include "platform/os.h"
#include "platform/posix/native.h"

namespace platform {

std::wstring os::modulePath() {
    std::string buf(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer is
    // treated as truncated.
    if (n <= 0 || static_cast<size_t>(n) >= buf.size())
        return std::wstring();
    buf.resize(static_cast<size_t>(n));
    return posix::wide(buf);
}

namespace {

std::wstring homeSub(const char* xdgVar, const char* fallback) {
    // A relative value is invalid by the XDG rules and is ignored, so that data never lands
    // below whatever the current directory happens to be.
    if (auto v = getEnv(xdgVar); v && !v->empty() && v->front() == '/')
        return posix::wide(*v);
    auto home = getEnv("HOME");
    if (!home || home->empty())
        return std::wstring();
    return posix::wide(*home + "/" + fallback);
}

}  // namespace

std::wstring os::specialFolder(SpecialFolder which) {
    switch (which) {
        case SpecialFolder::appData:
            return homeSub("XDG_DATA_HOME", ".local/share");
        case SpecialFolder::desktop:
            return homeSub("XDG_DESKTOP_DIR", "Desktop");
        case SpecialFolder::programFiles:
            return L"/opt";
    }
    return std::wstring();
}

// Monotonic, so setting the wall clock does not disturb intervals. Use it for differences only, as
// its starting point is unspecified.
std::uint64_t tickCountMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec / 1000000);
}

void sleepMs(unsigned ms) {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // When a signal interrupts the sleep, nanosleep stores the time left in ts, so the loop sleeps
    // only the remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

WallClock wallClockNow() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return WallClock{static_cast<std::int64_t>(ts.tv_sec), static_cast<int>(ts.tv_nsec / 1000000)};
}

OsVersion osVersion() {
    OsVersion v;
    struct utsname u;
    if (uname(&u) != 0)
        return v;
    unsigned parts[3] = {0, 0, 0};
    // One number is enough: "5.15-rc1" gives 5, 15 and 0, as unread parts keep their zeros.
    if (std::sscanf(u.release, "%u.%u.%u", &parts[0], &parts[1], &parts[2]) < 1)
        return v;
    v.ok = true;
    v.major = parts[0];
    v.minor = parts[1];
    v.build = parts[2];
    return v;
}

std::string osDisplayName() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        // 12 is the length of "PRETTY_NAME=".
        std::string value = line.substr(12);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    struct utsname u;
    if (uname(&u) == 0)
        return u.sysname;
    return std::string();
}

std::int64_t localTimeToUnixSeconds(int year, int month, int day, int hour, int minute,
                                    int second) {
    static_assert(sizeof(time_t) == 8, "the POSIX build needs a 64-bit time_t");
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&local));
}

bool runsX64Programs() {
    return is64BitSystem();
}

bool is64BitSystem() {
    struct utsname u;
    if (uname(&u) != 0)
        return false;
    std::string m = u.machine;
    // Of the names listed, only s390x lacks the "64" that the last test looks for.
    return m == "x86_64" || m == "aarch64" || m == "ppc64le" || m == "s390x" || m == "riscv64" ||
           m.find("64") != std::string::npos;
}

}  // namespace platform
