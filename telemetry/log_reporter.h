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
#include "util/singleton.h"

namespace Launcher {

class LogReporter : public _Util::TSingletone<LogReporter> {
public:
    using EndpointPoll = TelemetrySender::EndpointPoll;

    // The reporter wakes this often and posts every kFlushIntervalSeconds (at once after a
    // flush request).
    static constexpr unsigned kTickMs = 400;
    static constexpr std::int64_t kFlushIntervalSeconds = 30;

    // Starts the reporter thread unless it runs; the first post is due in 30 seconds. False
    // (logged) when the thread cannot be created.
    bool startReporter(EndpointPoll endpointPoll);
    // Stops the thread after one last post (bounded by the post time-out) and waits for it.
    // Call it before the process exits.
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
    // Set when the process ends without stopReporter: no last post then.
    std::atomic<bool> abandon_{false};
    std::mutex wakeMutex_;
    std::condition_variable wake_;
};

// The endpoint poll over the URL configuration's RumSettings.
LogReporter::EndpointPoll rumSettingsPoll();

}  // namespace Launcher
