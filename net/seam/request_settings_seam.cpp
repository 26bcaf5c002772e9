/*
 * Holds two process-wide overrides that the setters write and the getters read: a stall time in an
 * atomic and a certificate path behind a mutex.
 */
#include "net/seam/request_settings_seam.h"

#include <atomic>
#include <mutex>

#include "net/request_settings.h"

namespace Launcher {
namespace {

std::atomic<long> stallOverride{0};

std::mutex& caMutex() {
    static std::mutex m;
    return m;
}
std::string& caFile() {
    static std::string path;
    return path;
}

}  // namespace

long stallSeconds() {
    long s = stallOverride.load();
    return s > 0 ? s : kDefaultStallSeconds;
}

// Returns a copy made under the lock, so a later setter cannot change the string a caller holds.
std::string trustedCaFile() {
    std::lock_guard lock(caMutex());
    return caFile();
}

namespace seam {

void setStallSeconds(long seconds) {
    stallOverride.store(seconds > 0 ? seconds : 0);
}

void setTrustedCaFile(const std::string& path) {
    std::lock_guard lock(caMutex());
    caFile() = path;
}

}  // namespace seam
}  // namespace Launcher
