#pragma once
// File entries written by worker threads, each reading the archive through its own reader,
// and handed back in archive order: the caller moves each into place (and stops at the first
// failure), so the destination ends up as writing one entry after another would leave it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "apply/unzip_entry.h"
#include "apply/zip_archive.h"

namespace Launcher {

class RunServices;

class EntryPipeline {
public:
    struct Job {
        ZipEntryInfo entry;
        std::wstring target;
        std::string name;  // as reported: the stored name with the platform's separators
        std::string fullText;
        std::int64_t modified = 0;  // entryTime(entry)
        PackageShare share;         // for the progress shown while it is written
        WrittenEntry written;
    };

    // Entries queued (handed out or waiting) at most; the caller takes the front back first.
    static constexpr std::size_t kMaxQueued = 1024;
    // Worker threads at most, whatever the processor count.
    static constexpr unsigned kMaxWorkers = 4;

    // `workers` threads (at most kMaxWorkers; 0: front() writes each entry itself) reading the
    // file `archive` was opened from. The
    // progress of the entry at the front goes to `run`; the progress of the entries behind it
    // is held and given when their turn comes, so it runs per entry in archive order. The
    // cancel of `run` stops the writing of every entry.
    EntryPipeline(const ZipArchive& archive, unsigned workers, RunServices* run);
    // Stops the workers; the temporary files of entries not taken back are removed.
    ~EntryPipeline();
    EntryPipeline(const EntryPipeline&) = delete;
    EntryPipeline& operator=(const EntryPipeline&) = delete;

    bool empty() const { return jobs_.empty(); }
    std::size_t size() const { return jobs_.size(); }
    // True while worker threads write the entries (false: front() writes each itself).
    bool threaded() const { return !threads_.empty(); }
    bool full() const { return jobs_.size() >= kMaxQueued; }
    // True while an entry writing `target` is queued.
    bool queues(const std::wstring& target) const { return queuedTargets_.count(target) != 0; }

    void push(Job job);
    // True when the front entry is written already (front() would not wait).
    bool frontReady();
    // Waits until the front entry is written (without workers: writes it); its `written` then
    // tells how. From now on its progress is shown.
    Job& front();
    // Drops the front entry; its temporary file is the caller's now.
    void pop();
    // Stops the workers and throws away what they wrote of the entries behind the front (their
    // temporary files are removed): from now on front() writes each entry itself, when its
    // turn comes, so that no other entry's file exists while one is written.
    void writeAlone();
    // Writes the front entry again (on the calling thread); its earlier attempt must have
    // failed, which left no temporary file.
    void rewriteFront();

    // The worker threads for this machine.
    static unsigned defaultWorkers();

private:
    struct Slot {
        Job job;
        std::size_t order = 0;
        bool done = false;
        // Progress values reported before the entry reached the front (a named cap: the last
        // value replaces the others beyond it).
        std::vector<float> heldProgress;
    };
    static constexpr std::size_t kMaxHeldProgress = 64;

    struct Writer;

    void work();
    // Writes `slot` on the calling thread.
    void writeInline(Slot& slot);
    // The entry of `slot` written by `writer` (FAIL_TO_READ_ZIP_ITEM when its reader could
    // not open the archive again).
    WrittenEntry write(Slot& slot, Writer& writer, const std::function<bool()>& cancelled);
    void reportProgress(Slot& slot, float fraction);

    const ZipArchive& archive_;
    RunServices* run_;
    // Taken and handed out by the caller's thread only; workers see slots through pointers.
    std::deque<std::unique_ptr<Slot>> jobs_;
    std::unordered_map<std::wstring, std::size_t> queuedTargets_;
    std::size_t nextOrder_ = 0;

    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable jobDone_;
    std::deque<Slot*> waiting_;  // not handed out yet, in order
    bool stop_ = false;
    std::size_t frontOrder_ = 0;  // the entry whose progress is shown; guarded by progressMutex_
    std::mutex progressMutex_;
    std::vector<std::thread> threads_;
    // Used only without threads (none could be started, or writeAlone()): entries are then
    // written as they come to the front.
    std::unique_ptr<Writer> inlineWriter_;
};

}  // namespace Launcher
