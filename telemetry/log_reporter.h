#pragma once
// The reporter thread that posts the event queue (events/event_queue.h) in batches.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "telemetry/telemetry_sender.h"
#include "util/cancel.h"
#include "util/singleton.h"

namespace Launcher {

class LogReporter : public _Util::TSingletone<LogReporter> {
public:
    using EndpointPoll = TelemetrySender::EndpointPoll;

    // The reporter wakes this often and posts every kFlushIntervalSeconds (at once after a
    // flush request).
    static constexpr unsigned kTickMs = 400;
    static constexpr std::int64_t kFlushIntervalSeconds = 30;
    // How long an ending process waits for the collector, and the least the last post gets.
    static constexpr std::uint64_t kStopBudgetMs = 5000;
    static constexpr long kLastPostMinMs = 1000;

    // Starts the reporter thread unless it runs; the first post is due in 30 seconds. False
    // (logged) when the thread cannot be created.
    bool startReporter(EndpointPoll endpointPoll);
    // Stops the thread and waits for it: a post on its way may go on until kStopBudgetMs
    // have passed and is cancelled then; one last post follows within what is left of that
    // budget (at least kLastPostMinMs). Call it before the process exits.
    void stopReporter();
    bool reporterRunning() const;

    ~LogReporter();

private:
    friend class _Util::TSingletone<LogReporter>;
    LogReporter() = default;

    void run();

    // Guards starting and stopping the thread.
    mutable std::mutex controlMutex_;
    std::thread reporterThread_;
    EndpointPoll endpointPoll_;
    std::atomic<bool> stopRequested_{false};
    // The reporter's posts, so that stopping can cancel one on its way.
    _Util::CCancelObj::Pool postPool_;
    // Under wakeMutex_: a regular post is on its way (none begins once stopRequested_ is
    // set), and the tick count by which the thread is to end.
    bool posting_ = false;
    std::uint64_t stopDeadlineMs_ = 0;
    std::condition_variable postDone_;
    // Set when the process ends without stopReporter: no last post then.
    std::atomic<bool> abandon_{false};
    std::mutex wakeMutex_;
    std::condition_variable wake_;
};

// The endpoint poll over the URL configuration's RumSettings.
LogReporter::EndpointPoll rumSettingsPoll();

}  // namespace Launcher
