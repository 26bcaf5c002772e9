#include "update/download_digest.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "core/log.h"

namespace Launcher {

CDownloadDigest::CDownloadDigest(DigestKind kind, std::wstring path)
    : path_(std::move(path)), digest_(kind) {
    failed_ = !digest_.valid();
    if (failed_)
        return;
    for (std::size_t i = 0; i < kBlocks; ++i)
        free_.push_back(Block{std::unique_ptr<char[]>(new char[kBlockBytes]), 0});
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        // Without the thread nothing is followed: the file is read when it is checked.
        logMessage("fail to start the digest thread : %s", e.what());
        failed_ = true;
    }
}

CDownloadDigest::~CDownloadDigest() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

DownloadHooks CDownloadDigest::hooks() {
    DownloadHooks hooks;
    hooks.onStart = [this](std::int64_t offset) { startAt(offset); };
    hooks.onBytes = [this](const char* data, std::size_t size) { add(data, size); };
    return hooks;
}

FileDigest CDownloadDigest::digestOf(std::int64_t length) {
    drain();
    std::lock_guard lock(mutex_);
    if (failed_ || hashed_ != length)
        return FileDigest{};
    FileDigest out{digest_.kind(), digest_.hex()};
    if (out.hex.empty())
        out.kind = DigestKind::none;
    return out;
}

void CDownloadDigest::startAt(std::int64_t offset) {
    drain();
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable() || (!failed_ && hashed_ == offset))
            return;
    }
    // Nothing is in flight, and only this thread queues: the digest is this thread's until
    // the next block is queued.
    const bool ok =
        digest_.restart() &&
        (offset == 0 || digestFilePrefix(path_, static_cast<std::uint64_t>(offset), digest_));
    std::lock_guard lock(mutex_);
    failed_ = !ok;
    hashed_ = ok ? offset : 0;
}

void CDownloadDigest::add(const char* data, std::size_t size) {
    while (size > 0) {
        if (!filling_.data) {
            std::unique_lock lock(mutex_);
            if (failed_ || !thread_.joinable())
                return;
            cv_.wait(lock, [&] { return !free_.empty(); });
            filling_ = std::move(free_.back());
            free_.pop_back();
        }
        const std::size_t n = std::min(size, kBlockBytes - filling_.size);
        std::memcpy(filling_.data.get() + filling_.size, data, n);
        filling_.size += n;
        data += n;
        size -= n;
        if (filling_.size == kBlockBytes)
            commit();
    }
}

void CDownloadDigest::commit() {
    if (!filling_.data)
        return;
    std::lock_guard lock(mutex_);
    if (filling_.size == 0) {
        free_.push_back(std::move(filling_));
    } else {
        queued_.push_back(std::move(filling_));
        ++inFlight_;
    }
    filling_ = Block();
    cv_.notify_all();
}

void CDownloadDigest::drain() {
    commit();
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return inFlight_ == 0; });
}

void CDownloadDigest::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [&] { return stop_ || !queued_.empty(); });
        if (queued_.empty())
            return;
        Block block = std::move(queued_.front());
        queued_.pop_front();
        const bool skip = failed_;
        lock.unlock();
        const bool hashed = skip || digest_.update(block.data.get(), block.size);
        lock.lock();
        if (!hashed)
            failed_ = true;
        hashed_ += static_cast<std::int64_t>(block.size);
        block.size = 0;
        free_.push_back(std::move(block));
        --inFlight_;
        cv_.notify_all();
    }
}

}  // namespace Launcher
