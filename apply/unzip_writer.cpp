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
    if (block && blocks_.size() < EntryFileWriter::kBlocks)
        blocks_.push_back(std::move(block));
}

EntryFileWriter::EntryFileWriter(std::FILE* file, EntryBlockPool& pool) : file_(file), pool_(pool) {
    for (std::size_t i = 0; i < kBlocks; ++i)
        free_.push_back(Block{pool_.take(), 0});
    thread_ = std::thread([this] { run(); });
}

EntryFileWriter::~EntryFileWriter() {
    finish();
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    for (Block& block : free_)
        pool_.give(std::move(block.data));
    pool_.give(std::move(filling_.data));
}

char* EntryFileWriter::acquire() {
    std::unique_lock lock(mutex_);
    if (filling_.data)
        return filling_.data.get();
    cv_.wait(lock, [&] { return !free_.empty() || error_.failed(); });
    if (error_.failed())
        return nullptr;
    filling_ = std::move(free_.back());
    free_.pop_back();
    return filling_.data.get();
}

bool EntryFileWriter::commit(const char* block, std::size_t size) {
    std::lock_guard lock(mutex_);
    if (!filling_.data || filling_.data.get() != block || size > kBlockSize)
        return false;
    if (error_.failed())
        return false;
    filling_.size = size;
    queued_.push_back(std::move(filling_));
    filling_ = Block();
    ++inFlight_;
    cv_.notify_all();
    return true;
}

bool EntryFileWriter::finish() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return inFlight_ == 0; });
    return !error_.failed();
}

platform::SysError EntryFileWriter::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void EntryFileWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [&] { return stop_ || !queued_.empty(); });
        if (queued_.empty())
            return;
        Block block = std::move(queued_.front());
        queued_.pop_front();
        const bool skip = error_.failed();
        lock.unlock();
        platform::SysError failed;
        platform::clearStreamError();
        if (!skip && std::fwrite(block.data.get(), 1, block.size, file_) != block.size)
            failed = platform::lastStreamError();
        lock.lock();
        if (failed.failed() && !error_.failed())
            error_ = failed;
        block.size = 0;
        free_.push_back(std::move(block));
        --inFlight_;
        cv_.notify_all();
    }
}

}  // namespace Launcher
