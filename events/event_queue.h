#pragma once
// The process-wide queue of stamped telemetry events: enQueue fills it from any thread, the
// reporter (telemetry/) takes it in batches. It knows nothing of how events are posted.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "util/singleton.h"

namespace Launcher {

class EventQueue : public _Util::TSingletone<EventQueue> {
public:
    // Appends the compact JSON text of one stamped event.
    void append(std::string text);
    // Moves every queued text out, oldest first; the queue is empty afterwards.
    std::deque<std::string> takeQueued();
    // Number of texts waiting (for diagnostics and tests).
    size_t queuedCount() const;

    // The next "LogSeq": 1 for the first event of the process, never repeated.
    std::int64_t nextSequence() { return sequence_.fetch_add(1) + 1; }

    // Seconds since 1970 when the next post is due; 0: at once.
    void requestFlush() { nextFlush_.store(0); }
    std::int64_t nextFlush() const { return nextFlush_.load(); }
    void setNextFlush(std::int64_t seconds) { nextFlush_.store(seconds); }

private:
    friend class _Util::TSingletone<EventQueue>;
    EventQueue() = default;

    mutable std::mutex mutex_;
    std::deque<std::string> queue_;
    std::atomic<std::int64_t> nextFlush_{0};
    std::atomic<std::int64_t> sequence_{0};
};

}  // namespace Launcher
