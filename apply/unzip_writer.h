#pragma once
// Writes an entry's bytes to its file on a second thread, so that decompressing the next
// block and writing the last one overlap. The decompressor reads straight into the writer's
// blocks: acquire() one, fill it, commit() it.
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "apply/unzip.h"
#include "platform/error.h"
#include "util/block_relay.h"

namespace Launcher {

// Blocks kept from one entry's writer for the next: fresh memory for every large entry costs
// a page fault per page.
class EntryBlockPool {
public:
    std::unique_ptr<char[]> take();
    void give(std::unique_ptr<char[]> block);

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
};

class EntryFileWriter {
public:
    // Bytes per block, and how many blocks may wait for the disk at once.
    static constexpr std::size_t kBlockSize = kEntryReadBlock;
    static constexpr std::size_t kBlocks = 4;

    // Does not own `file`; its blocks come from `pool` and go back there.
    EntryFileWriter(std::FILE* file, EntryBlockPool& pool);
    ~EntryFileWriter();
    EntryFileWriter(const EntryFileWriter&) = delete;
    EntryFileWriter& operator=(const EntryFileWriter&) = delete;

    // A free block of kBlockSize bytes (waits while all are queued); null once a write failed.
    char* acquire();
    // Queues the first `size` bytes of the block acquire() gave; false (with error()) once a
    // write failed.
    bool commit(const char* block, std::size_t size);
    // Waits until everything queued is written; false when any write failed.
    bool finish();
    // The error of the first failed write; not failed() when none failed.
    platform::SysError error() const;

private:
    std::FILE* file_;
    EntryBlockPool& pool_;
    mutable std::mutex mutex_;
    platform::SysError error_;  // set by the relay's thread; guarded by mutex_
    _Util::BlockRelay relay_;
};

}  // namespace Launcher
