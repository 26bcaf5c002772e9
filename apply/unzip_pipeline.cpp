/*
 * Writes queued archive entries to temporary files on a few threads and hands the results back in
 * the order they were pushed. push() puts a slot in jobs_ and, when there are workers, its pointer
 * in waiting_; work() takes pointers from there and marks each slot done; front() waits for the
 * oldest slot and pop() drops it. waiting_, stop_ and the workers' done flags are guarded by
 * mutex_, the progress order by progressMutex_. Without threads, front() does the writing itself.
 */
#include "apply/unzip_pipeline.h"

#include <algorithm>
#include <system_error>

#include "apply/file_ops.h"
#include "apply/unzip_writer.h"
#include "core/run_services.h"

namespace Launcher {

// What one writing thread holds: its own reader of the archive and the blocks of its large
// entries.
struct EntryPipeline::Writer {
    // reader is declared before readable, so it is already constructed when this initializer opens
    // it. A failed open is kept as a flag, and write() turns it into a result for each entry.
    explicit Writer(const ZipArchive& archive) : readable(reader.openReader(archive) == kZipOk) {}
    ZipArchive reader;
    const bool readable;
    EntryBlockPool pool;
};

EntryPipeline::EntryPipeline(const ZipArchive& archive, unsigned workers, RunServices* run)
    : archive_(archive), run_(run) {
    workers = std::min(workers, kMaxWorkers);
    try {
        for (unsigned i = 0; i < workers; ++i)
            threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // With fewer threads (none: push() writes each entry itself) the result is the same.
    }
}

EntryPipeline::~EntryPipeline() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    workAvailable_.notify_all();
    // The join comes before the loop over jobs_: afterwards no worker can touch a slot, so done
    // and tmp are read without the lock.
    for (std::thread& t : threads_)
        t.join();
    for (const auto& slot : jobs_) {
        if (slot->done && !slot->job.written.tmp.empty())
            removeFile(slot->job.written.tmp.c_str());
    }
}

unsigned EntryPipeline::defaultWorkers() {
    // hardware_concurrency() may return 0 when the count is unknown; the clamp makes that 1, and a
    // count of 16 becomes 4.
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers);
}

void EntryPipeline::push(Job job) {
    auto slot = std::make_unique<Slot>();
    slot->order = nextOrder_++;
    slot->job = std::move(job);
    // Counted rather than flagged, since two queued entries may have the same target; queues()
    // stays true until both are popped.
    ++queuedTargets_[slot->job.target];
    Slot* raw = slot.get();
    jobs_.push_back(std::move(slot));
    if (threads_.empty())
        return;  // front() writes it when its turn comes
    {
        std::lock_guard lock(mutex_);
        // The pointer stays good while jobs_ grows, because the deque holds unique_ptrs and the
        // slot itself does not move.
        waiting_.push_back(raw);
    }
    workAvailable_.notify_one();
}

bool EntryPipeline::frontReady() {
    if (threads_.empty())
        return true;
    std::lock_guard lock(mutex_);
    return jobs_.front()->done;
}

void EntryPipeline::writeInline(Slot& slot) {
    if (!inlineWriter_)
        inlineWriter_ = std::make_unique<Writer>(archive_);
    // Only the run's cancel is asked here. stop_ stays true after writeAlone(), so the workers'
    // test would cancel every inline write.
    slot.job.written = write(slot, *inlineWriter_, [this] { return cancelRequested(run_); });
    slot.done = true;
}

void EntryPipeline::writeAlone() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        waiting_.clear();
    }
    workAvailable_.notify_all();
    for (std::thread& t : threads_)
        t.join();
    threads_.clear();
    // Starts behind the front, whose slot and result are kept. The others go back to unwritten, so
    // front() writes them anew.
    for (std::size_t i = 1; i < jobs_.size(); ++i) {
        Slot& slot = *jobs_[i];
        if (slot.done && !slot.job.written.tmp.empty())
            removeFile(slot.job.written.tmp.c_str());
        slot.job.written = WrittenEntry();
        slot.done = false;
        slot.heldProgress.clear();
    }
}

void EntryPipeline::rewriteFront() {
    writeInline(*jobs_.front());
}

EntryPipeline::Job& EntryPipeline::front() {
    Slot& slot = *jobs_.front();
    {
        // Its turn: what it reported while waiting is shown first, then its own reports.
        std::lock_guard progressLock(progressMutex_);
        // Runs once per entry, so calling front() again repeats nothing. The first slot has order
        // 0, as frontOrder_ does at the start, and so reports directly from its first block.
        if (frontOrder_ != slot.order) {
            frontOrder_ = slot.order;
            if (run_)
                for (float fraction : slot.heldProgress)
                    run_->setProgress(fraction);
            slot.heldProgress.clear();
        }
    }
    if (threads_.empty()) {
        if (!slot.done)
            writeInline(slot);
        return slot.job;
    }
    std::unique_lock lock(mutex_);
    jobDone_.wait(lock, [&] { return slot.done; });
    return slot.job;
}

void EntryPipeline::pop() {
    // The count is found through the job's own target, so the caller must leave that string
    // unchanged until pop().
    const auto found = queuedTargets_.find(jobs_.front()->job.target);
    if (found != queuedTargets_.end() && --found->second == 0)
        queuedTargets_.erase(found);
    jobs_.pop_front();
}

void EntryPipeline::reportProgress(Slot& slot, float fraction) {
    if (!run_)
        return;
    std::lock_guard lock(progressMutex_);
    if (slot.order == frontOrder_) {
        run_->setProgress(fraction);
    } else if (slot.heldProgress.size() < kMaxHeldProgress) {
        slot.heldProgress.push_back(fraction);
    } else {
        // With 64 values held, the 65th overwrites the 64th, so the latest fraction is kept.
        slot.heldProgress.back() = fraction;
    }
}

WrittenEntry EntryPipeline::write(Slot& slot, Writer& writer,
                                  const std::function<bool()>& cancelled) {
    const Job& job = slot.job;
    if (!writer.readable) {
        WrittenEntry written;
        written.result = FAIL_TO_READ_ZIP_ITEM;
        written.unzCode = kZipErrno;
        return written;
    }
    return writeEntryToTemp(
        writer.reader, job.entry, job.target, job.modified,
        [&](std::uint64_t done) { reportProgress(slot, job.share.fraction(done)); }, &writer.pool,
        cancelled);
}

void EntryPipeline::work() {
    Writer writer(archive_);
    // This takes mutex_, so it must not be called with that lock held; work() therefore calls
    // write() outside its locked blocks.
    auto cancelled = [this] {
        if (cancelRequested(run_))
            return true;
        std::lock_guard lock(mutex_);
        return stop_;
    };
    for (;;) {
        Slot* slot = nullptr;
        {
            std::unique_lock lock(mutex_);
            workAvailable_.wait(lock, [&] { return stop_ || !waiting_.empty(); });
            if (stop_)
                return;
            slot = waiting_.front();
            waiting_.pop_front();
        }
        Job& job = slot->job;
        WrittenEntry written = write(*slot, writer, cancelled);
        {
            // The result and done change under one lock, so a caller that sees done also sees the
            // complete result.
            std::lock_guard lock(mutex_);
            job.written = std::move(written);
            slot->done = true;
        }
        jobDone_.notify_all();
    }
}

}  // namespace Launcher
