#include "telemetry/log_reporter.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "config/rum_settings.h"
#include "core/log.h"
#include "events/event_queue.h"
#include "platform/system.h"

namespace Launcher {
namespace {

std::int64_t nowSeconds() {
    return platform::wallClockNow().seconds;
}

}  // namespace

bool LogReporter::startReporter(EndpointPoll endpointPoll) {
    std::lock_guard lock(controlMutex_);
    if (reporterThread_.joinable())
        return true;
    endpointPoll_ = std::move(endpointPoll);
    stopRequested_.store(false);
    // Set here, not on the new thread, so that a flush request made right after the start
    // is not overwritten.
    EventQueue::instance().setNextFlush(nowSeconds() + kFlushIntervalSeconds);
    try {
        reporterThread_ = std::thread(&LogReporter::run, this);
    } catch (const std::system_error& e) {
        logMessage("fail to start the rum reporter thread : %s", e.what());
        return false;
    }
    return true;
}

void LogReporter::stopReporter() {
    std::lock_guard lock(controlMutex_);
    {
        std::lock_guard wakeLock(wakeMutex_);
        stopRequested_.store(true);
    }
    EventQueue::instance().requestFlush();
    wake_.notify_all();
    if (reporterThread_.joinable())
        reporterThread_.join();
}

bool LogReporter::reporterRunning() const {
    std::lock_guard lock(controlMutex_);
    return reporterThread_.joinable();
}

LogReporter::~LogReporter() {
    // Static destruction: whatever the sender would need may be gone already.
    abandon_.store(true);
    stopReporter();
}

void LogReporter::run() {
    TelemetrySender sender(endpointPoll_);
    while (!stopRequested_.load()) {
        if (nowSeconds() >= EventQueue::instance().nextFlush()) {
            // Rescheduled before posting, so that a flush request made during the post is kept.
            EventQueue::instance().setNextFlush(nowSeconds() + kFlushIntervalSeconds);
            sender.flush();
        }
        std::unique_lock lock(wakeMutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(kTickMs),
                       [this] { return stopRequested_.load(); });
    }
    if (!abandon_.load())
        sender.flush();
}

LogReporter::EndpointPoll rumSettingsPoll() {
    return [](std::string& url, std::string& key, int& generation) {
        return pollRumSettings(generation, url, key);
    };
}

}  // namespace Launcher
