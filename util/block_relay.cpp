/*
 * Moves a fixed set of blocks in a circle between a producer and one consuming thread: free,
 * filling, queued, consumed, free again. One mutex guards the lists and flags, and one condition
 * variable serves all the waits, each with its own predicate.
 */
#include "util/block_relay.h"

#include <system_error>

namespace _Util {

BlockRelay::BlockRelay(std::vector<Block> blocks, std::size_t blockSize, Consume consume)
    : blockSize_(blockSize), consume_(std::move(consume)), free_(std::move(blocks)) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        failed_ = true;  // the caller sees !running() and does without
    }
}

BlockRelay::~BlockRelay() {
    stop();
}

char* BlockRelay::acquire() {
    std::unique_lock lock(mutex_);
    if (filling_)
        return filling_.get();
    // A failure ends this wait too, whether or not a block is free.
    cv_.wait(lock, [&] { return !free_.empty() || failed_; });
    if (failed_)
        return nullptr;
    filling_ = std::move(free_.back());
    free_.pop_back();
    return filling_.get();
}

bool BlockRelay::commit(const char* block, std::size_t size) {
    std::lock_guard lock(mutex_);
    if (!filling_ || filling_.get() != block || size > blockSize_ || failed_)
        return false;
    // The move empties filling_, so the next acquire() picks another block.
    queued_.push_back(Queued{std::move(filling_), size});
    ++inFlight_;
    cv_.notify_all();
    return true;
}

bool BlockRelay::finish() {
    std::unique_lock lock(mutex_);
    // An empty queue would not be enough: the block being consumed has already left it but still
    // counts in inFlight_.
    cv_.wait(lock, [&] { return inFlight_ == 0; });
    return !failed_;
}

std::vector<BlockRelay::Block> BlockRelay::release() {
    stop();
    std::lock_guard lock(mutex_);
    if (filling_)
        free_.push_back(std::move(filling_));
    return std::move(free_);
}

void BlockRelay::stop() {
    {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return inFlight_ == 0; });
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void BlockRelay::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [&] { return stop_ || !queued_.empty(); });
        if (queued_.empty())
            return;
        Queued block = std::move(queued_.front());
        queued_.pop_front();
        // After a failure the remaining blocks bypass the consumer but still return to free_, so
        // the waits on inFlight_ end.
        const bool skip = failed_;
        // Consuming without the lock lets the producer fill and commit the next block meanwhile.
        lock.unlock();
        const bool consumed = skip || consume_(block.data.get(), block.size);
        lock.lock();
        if (!consumed)
            failed_ = true;
        free_.push_back(std::move(block.data));
        --inFlight_;
        cv_.notify_all();
    }
}

}  // namespace _Util
