/*
 * Holds the shared telemetry settings and lets a poller copy url and key under the lock when the
 * generation differs from its own.
 */
#include "config/rum_settings.h"

namespace Launcher {

RumSettings& rumSettings() {
    static RumSettings settings;
    return settings;
}

bool pollRumSettings(int& lastGeneration, std::string& url, std::string& key) {
    RumSettings& s = rumSettings();
    // Returning before lastGeneration is touched keeps a change pending until posting is enabled.
    if (!s.isEnable.load())
        return false;
    std::lock_guard lock(s.mutex);
    if (s.generation == lastGeneration)
        return false;
    url = s.url;
    key = s.key;
    lastGeneration = s.generation;
    return true;
}

}  // namespace Launcher
