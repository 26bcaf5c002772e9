#pragma once
// The process-wide telemetry sink: the queue that enQueue fills from any thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "util/singleton.h"

namespace Launcher {

class LogReporter : public _Util::TSingletone<LogReporter> {
public:
    // Appends the compact JSON text of one stamped event.
    void append(std::string text);
    // Moves every queued text out, oldest first; the queue is empty afterwards.
    std::deque<std::string> takeQueued();
    // Number of texts waiting (for diagnostics and tests).
    size_t queuedCount() const;

    // The next "LogSeq": 1 for the first event of the process, never repeated.
    std::int64_t nextSequence() { return sequence_.fetch_add(1) + 1; }

    // Makes the next tick of the reporter post.
    void requestFlush() { nextFlush_.store(0); }
    std::int64_t nextFlush() const { return nextFlush_.load(); }
    void setNextFlush(std::int64_t seconds) { nextFlush_.store(seconds); }

private:
    friend class _Util::TSingletone<LogReporter>;
    LogReporter() = default;

    mutable std::mutex mutex_;
    std::deque<std::string> queue_;
    // Seconds since 1970 when the next post is due; 0: at once.
    std::atomic<std::int64_t> nextFlush_{0};
    std::atomic<std::int64_t> sequence_{0};
};

}  // namespace Launcher
