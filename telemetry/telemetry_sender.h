#pragma once
// The sending half of the reporter: the collector endpoint in use, the events not yet
// delivered and the post of one scrambled batch. Used by one thread at a time.
#include <cstddef>
#include <deque>
#include <functional>
#include <string>

#include "util/cancel.h"

namespace Launcher {

class TelemetrySender {
public:
    // Returns false when posting is disabled or nothing changed since `generation`;
    // otherwise copies the collector URL and key out, updates `generation` and returns true.
    using EndpointPoll = std::function<bool(std::string& url, std::string& key, int& generation)>;

    // Cap of the pending payload: while the collector is down, the oldest events go first.
    static constexpr std::size_t kMaxPayloadBytes = 4u * 1024 * 1024;
    // Cap of the collector's answer.
    static constexpr std::size_t kMaxResponseBytes = 64 * 1024;
    static constexpr long kPostTimeoutSeconds = 30;
    // The last post of a process that is ending waits no longer than this.
    static constexpr long kLastPostTimeoutSeconds = 5;

    explicit TelemetrySender(EndpointPoll endpointPoll,
                             std::size_t maxPayloadBytes = kMaxPayloadBytes);

    // Posts register with `pool`, so that an ending process can cancel one on its way (the
    // last post, below, never registers).
    void cancelThrough(_Util::CCancelObj::Pool* pool) { postPool_ = pool; }

    // Takes over a changed endpoint, moves the queued events behind the pending ones and
    // posts them all. True when they were delivered or there was nothing to send; false
    // when there is no endpoint (the queue is left alone) or the post failed (the events
    // stay pending). May block for up to the post time-out.
    bool flush();
    // The same for the last post of the process: bounded by `timeoutMs`, never cancelled.
    bool flushLast(long timeoutMs);
    // Posts the pending events to `url`; true on success or when nothing is pending.
    bool post(const std::string& url, long timeoutMs = kPostTimeoutSeconds * 1000,
              bool cancellable = true);

    // The request body: the scramble byte, the format version, then the pending events
    // joined by commas, XORed with the scramble byte.
    std::string payload() const;
    std::size_t pendingEvents() const { return pending_.size(); }
    const std::string& endpoint() const { return endpoint_; }

private:
    void takeQueued();
    std::size_t payloadSize() const;

    EndpointPoll endpointPoll_;
    std::size_t maxPayloadBytes_;
    std::string endpoint_;
    std::string apiKeyHeader_;
    int generation_ = 0;
    // Compact JSON texts, oldest first, and the sum of their lengths.
    std::deque<std::string> pending_;
    std::size_t pendingBytes_ = 0;
    // Takes over a changed endpoint and moves the queued events behind the pending ones;
    // false (the queue left alone) without an endpoint.
    bool refreshEndpoint();

    _Util::CCancelObj::Pool* postPool_ = nullptr;
};

}  // namespace Launcher
