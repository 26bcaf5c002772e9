#pragma once
// The telemetry endpoint as the URL configuration sets it, handed to the reporter thread.
#include <atomic>
#include <mutex>
#include <string>

namespace Launcher {

struct RumSettings {
    // Guards url, key and generation.
    std::mutex mutex;
    std::string url;
    std::string key;
    // Counts the changes of url or key.
    int generation = 0;
    // Written by the configuration thread, read by the reporter.
    std::atomic<bool> isEnable{false};
};

// The process-wide settings.
RumSettings& rumSettings();

// The reporter's poll: false while posting is disabled or nothing changed since the
// generation in `lastGeneration`; otherwise copies url and key out, stores the current
// generation in `lastGeneration` and returns true.
bool pollRumSettings(int& lastGeneration, std::string& url, std::string& key);

}  // namespace Launcher
