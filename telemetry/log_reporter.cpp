#include "telemetry/log_reporter.h"

#include <algorithm>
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
        std::unique_lock wakeLock(wakeMutex_);
        if (!stopRequested_.load())
            stopDeadlineMs_ = platform::tickCountMs() + kStopBudgetMs;
        stopRequested_.store(true);
        EventQueue::instance().requestFlush();
        wake_.notify_all();
        // A post on its way may still deliver (cancelled, its events would go twice).
        postDone_.wait_for(wakeLock, std::chrono::milliseconds(kStopBudgetMs), [this] {
            return !posting_ || platform::tickCountMs() >= stopDeadlineMs_;
        });
    }
    postPool_.cancelAll();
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
    sender.cancelThrough(&postPool_);
    EventQueue& queue = EventQueue::instance();
    std::uint64_t deadline = 0;
    for (;;) {
        {
            std::unique_lock lock(wakeMutex_);
            if (stopRequested_.load()) {
                deadline = stopDeadlineMs_;
                break;
            }
            if (nowSeconds() < queue.nextFlush()) {
                wake_.wait_for(lock, std::chrono::milliseconds(kTickMs),
                               [this] { return stopRequested_.load(); });
                continue;
            }
            posting_ = true;
        }
        // Rescheduled before posting, so that a flush request made during the post is kept.
        queue.setNextFlush(nowSeconds() + kFlushIntervalSeconds);
        sender.flush();
        {
            std::lock_guard lock(wakeMutex_);
            posting_ = false;
        }
        postDone_.notify_all();
    }
    if (abandon_.load())
        return;
    const std::uint64_t now = platform::tickCountMs();
    const long left = deadline > now ? static_cast<long>(deadline - now) : 0;
    sender.flushLast(std::max(left, kLastPostMinMs));
}

LogReporter::EndpointPoll rumSettingsPoll() {
    return [](std::string& url, std::string& key, int& generation) {
        return pollRumSettings(generation, url, key);
    };
}

}  // namespace Launcher
