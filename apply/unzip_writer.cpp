/*
 * Connects the decompressor to a relay that writes its filled blocks to a stdio file, and recycles
 * those blocks between entries. The relay's callback does the fwrite and stores the error, which
 * error() reads under the same mutex. The pool has no lock of its own and must outlive the writer,
 * whose destructor returns the blocks.
 */
#include "apply/unzip_writer.h"

#include "platform/files.h"

namespace Launcher {

std::unique_ptr<char[]> EntryBlockPool::take() {
    if (blocks_.empty())
        return std::unique_ptr<char[]>(new char[EntryFileWriter::kBlockSize]);
    std::unique_ptr<char[]> block = std::move(blocks_.back());
    blocks_.pop_back();
    return block;
}

void EntryBlockPool::give(std::unique_ptr<char[]> block) {
    // Keeps at most four blocks of 1 MiB; a surplus one is freed here.
    if (block && blocks_.size() < EntryFileWriter::kBlocks)
        blocks_.push_back(std::move(block));
}

namespace {

std::vector<_Util::BlockRelay::Block> takeBlocks(EntryBlockPool& pool) {
    std::vector<_Util::BlockRelay::Block> blocks;
    for (std::size_t i = 0; i < EntryFileWriter::kBlocks; ++i)
        blocks.push_back(pool.take());
    return blocks;
}

}  // namespace

// relay_ is the last member, so its callback finds the others constructed, and it is destroyed
// before them.
EntryFileWriter::EntryFileWriter(std::FILE* file, EntryBlockPool& pool)
    : file_(file),
      pool_(pool),
      relay_(takeBlocks(pool), kBlockSize, [this](const char* data, std::size_t size) {
          // Clears an older error, so that the one read after a short write belongs to this write.
          platform::clearStreamError();
          if (std::fwrite(data, 1, size, file_) == size)
              return true;
          std::lock_guard lock(mutex_);
          error_ = platform::lastStreamError();
          return false;
      }) {
    if (!relay_.running()) {
        std::lock_guard lock(mutex_);
        error_ = platform::SysError{1, "no thread to write with"};
    }
}

EntryFileWriter::~EntryFileWriter() {
    for (_Util::BlockRelay::Block& block : relay_.release())
        pool_.give(std::move(block));
}

char* EntryFileWriter::acquire() {
    return relay_.acquire();
}

bool EntryFileWriter::commit(const char* block, std::size_t size) {
    return relay_.commit(block, size);
}

bool EntryFileWriter::finish() {
    return relay_.finish();
}

platform::SysError EntryFileWriter::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

}  // namespace Launcher
