#pragma once
// Hands blocks of bytes from the thread that fills them to a thread of its own that consumes
// them (writes them to a file, feeds them to a digest), so that producing the next block and
// consuming the last one overlap. The producer waits only while every block is queued.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace _Util {

class BlockRelay {
public:
    using Block = std::unique_ptr<char[]>;
    // Consumes the first `size` bytes of a block; false stops the consuming for good (the
    // blocks queued after it are only given back).
    using Consume = std::function<bool(const char* data, std::size_t size)>;

    // Takes `blocks` (each of `blockSize` bytes, at least one) and starts the consuming thread.
    BlockRelay(std::vector<Block> blocks, std::size_t blockSize, Consume consume);
    // Waits until every queued block is consumed, then ends the thread.
    ~BlockRelay();
    BlockRelay(const BlockRelay&) = delete;
    BlockRelay& operator=(const BlockRelay&) = delete;

    // False when the thread could not be started: nothing is consumed then.
    bool running() const { return thread_.joinable(); }
    std::size_t blockSize() const { return blockSize_; }
    // The block to fill: the same one until it is committed; waits while all are queued. Null
    // once the consuming stopped (or never ran).
    char* acquire();
    // Queues the first `size` bytes of `block`, which acquire() gave; false when it is not
    // the acquired block or the consuming stopped.
    bool commit(const char* block, std::size_t size);
    // Waits until every queued block is consumed; false when the consuming stopped.
    bool finish();
    // Ends the thread (after the queued blocks) and gives every block back.
    std::vector<Block> release();

private:
    struct Queued {
        Block data;
        std::size_t size = 0;
    };
    void run();
    void stop();

    const std::size_t blockSize_;
    const Consume consume_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Block> free_;
    std::deque<Queued> queued_;
    Block filling_;
    std::size_t inFlight_ = 0;
    bool failed_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace _Util
