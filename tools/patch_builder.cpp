#include "tools/patch_builder.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "expapply/io.h"
#include "expapply/patch_format.h"
#include "expapply/sha256.h"
#include "tools/tree_scan.h"

namespace tools {
namespace fs = std::filesystem;
using expapply::Entry;
using expapply::Op;

namespace {

// Window of a whole-file patch frame: old and new file together (the applier bounds them).
constexpr int kWholeFileWindowLog = 31;
constexpr std::size_t kIoBlock = 1 << 20;
// Anchors of the region search: a position where the top bits of a rolling hash over the
// last 64 bytes are zero, about one per 4 KiB of content.
constexpr std::uint64_t kAnchorMask = 0xFFFull << 52;
// Stands in place of an old position when a hash occurs at more than one place; no real file
// offset gets this high.
constexpr std::uint64_t kAmbiguous = UINT64_MAX;

// Both containers are sorted, and buildPatch relies on it: a directory "a" comes before "a/b"
// going forwards and after it going backwards.
struct Tree {
    std::map<std::string, fs::path> files;  // relative UTF-8 path -> full path
    std::set<std::string> dirs;
};

// One unsuitable name or file type refuses the whole tree: the visitor returns false with the
// reason in `error`, and no patch is begun.
bool scanTree(const fs::path& root, Tree& tree, std::string& error) {
    auto visit = [&](const fs::path& p, const std::string& rel, const fs::file_status& st) {
        if (!expapply::isSafeEntryPath(rel)) {
            error = "name not allowed in a patch: " + p.string();
            return false;
        }
        if (fs::is_symlink(st)) {
            error = "symbolic links are not supported: " + p.string();
            return false;
        }
        if (fs::is_directory(st)) {
            tree.dirs.insert(rel);
        } else if (fs::is_regular_file(st)) {
            tree.files.emplace(rel, p);
        } else {
            error = "not a file or directory: " + p.string();
            return false;
        }
        return true;
    };
    return walkTree(root, visit, error);
}

// Reads the size first, then exactly that many bytes, and then insists on the end of the file, so
// a file that grows or shrinks meanwhile counts as a failure. The whole content has to fit in
// memory.
bool readWhole(const fs::path& path, std::vector<std::uint8_t>& out) {
    _Util::FilePtr f(expapply::openFile(path, "rb"));
    if (!f)
        return false;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec)
        return false;
    out.resize(static_cast<std::size_t>(size));
    return expapply::readExact(f.get(), out.data(), out.size()) && std::fgetc(f.get()) == EOF;
}

// Byte-for-byte comparison, block by block.
bool sameContent(const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    // False also stands for a size that could not be read. The pair then becomes a job, and the
    // job reports the read error.
    if (fs::file_size(a, ea) != fs::file_size(b, eb) || ea || eb)
        return false;
    _Util::FilePtr fa(expapply::openFile(a, "rb")), fb(expapply::openFile(b, "rb"));
    if (!fa || !fb)
        return false;
    std::vector<char> ba(kIoBlock), bb(kIoBlock);
    for (;;) {
        const std::size_t na = std::fread(ba.data(), 1, kIoBlock, fa.get());
        const std::size_t nb = std::fread(bb.data(), 1, kIoBlock, fb.get());
        // The counts are compared first, so memcmp looks only at bytes that both reads delivered.
        if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0)
            return false;
        // Both files stopped at the same point; a read error looks just like the end here, so it
        // has to be ruled out before they count as equal.
        if (na == 0)
            return !std::ferror(fa.get()) && !std::ferror(fb.get());
    }
}

// Only the owner's execute bit counts, and a file whose status cannot be read is taken as not
// executable.
bool isExecutable(const fs::path& path) {
    std::error_code ec;
    const fs::perms p = fs::status(path, ec).permissions();
    return !ec && (p & fs::perms::owner_exec) != fs::perms::none;
}

// One file entry to compress, and what the compression produced.
struct Job {
    Entry entry;
    fs::path oldPath, newPath;
    // Either a single zstd frame or, for Op::patchWindows, the window table followed by the frames
    // in window order.
    std::vector<std::uint8_t> payload;
    // Set when old and new turn out equal during compression; buildPatch then writes no entry for
    // the job.
    bool unchanged = false;
    std::string error;
    // Read and written under JobRunner's mutex. Until it is true the other fields belong to the
    // worker, afterwards to the caller of take().
    bool done = false;
};

using CCtx = _Util::_TSmartPtrEX<ZSTD_CCtx>;
// Drops the status that ZSTD_freeCCtx returns, to give the smart pointer a deleter without a
// result.
void freeCCtx(ZSTD_CCtx* c) {
    ZSTD_freeCCtx(c);
}

// zstd's optimal parsers (level 16 and up, for any input above 256 KiB) compressing on the
// calling thread lose the long-distance matches into a large prefix: a 64 MiB window
// against its 128 MiB region came out stored, nothing matched, while level 9 found it all.
// With one worker thread the long-distance matches are found ahead of the parser over the
// whole input, as zstd's own command line does by default, and reach the whole prefix.
// zstd keeps inputs below its smallest job (512 KiB) on the calling thread.
constexpr int kFirstOptimalParserLevel = 16;

// Compresses `data` into one frame (with `prefix` as its prefix when not empty); false with
// a message in `error`.
bool compressFrame(const std::uint8_t* data, std::size_t size, const std::uint8_t* prefix,
                   std::size_t prefixSize, int level, int windowLog,
                   std::vector<std::uint8_t>& frame, std::string& error) {
    CCtx cctx(ZSTD_createCCtx(), &freeCCtx);
    if (!cctx) {
        error = "out of memory";
        return false;
    }
    ZSTD_CCtx* c = cctx.get();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog);
    ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
    // A zstd built without threads refuses the worker and compresses on this thread.
    if (prefixSize != 0 && level >= kFirstOptimalParserLevel)
        ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, 1);
    ZSTD_CCtx_setPledgedSrcSize(c, size);
    if (prefixSize)
        ZSTD_CCtx_refPrefix(c, prefix, prefixSize);
    frame.resize(ZSTD_compressBound(size));
    const std::size_t n = ZSTD_compress2(c, frame.data(), frame.size(), data, size);
    if (ZSTD_isError(n)) {
        error = std::string("compression failed: ") + ZSTD_getErrorName(n);
        return false;
    }
    frame.resize(n);
    frame.shrink_to_fit();
    return true;
}

// The rolling hash of the anchors (a gear hash: one shift and one add per byte).
class Gear {
public:
    // The table comes from a fixed seed, so separate Gear objects give equal hashes for equal
    // bytes. compressWindowed depends on that when it looks up hashes of the new file among those
    // of the old.
    Gear() {
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (auto& g : table_) {
            x += 0x9E3779B97F4A7C15ull;
            std::uint64_t z = x;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            g = z ^ (z >> 31);
        }
    }
    // Feeds `size` bytes found at file position `base`; calls found(position, hash) for each
    // anchor (the position just after the bytes the hash covers).
    template <class F>
    void feed(const std::uint8_t* data, std::size_t size, std::uint64_t base, F&& found) {
        // The hash carries over from one call to the next, so anchors that straddle two blocks are
        // found as well. The blocks must therefore come in file order, and each file needs a fresh
        // object.
        for (std::size_t i = 0; i < size; ++i) {
            // Every step shifts older bytes one bit further up, and after 64 steps a byte has left
            // the 64-bit value; that is why the hash covers just the last 64 bytes.
            h_ = (h_ << 1) + table_[data[i]];
            if ((h_ & kAnchorMask) == 0)
                found(base + i + 1, h_);
        }
    }

private:
    std::uint64_t table_[256];
    std::uint64_t h_ = 0;
};

// Streams a file through `block`: size and hash, and each block to `each(data, n, offset)`.
template <class F>
bool streamFile(const fs::path& path, std::uint64_t& size, expapply::Hash& hash, F&& each) {
    _Util::FilePtr f(expapply::openFile(path, "rb"));
    if (!f)
        return false;
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kIoBlock]);
    expapply::Sha256 sha;
    size = 0;
    // `size` is raised after the callback, so `each` receives the offset at which its block
    // begins. When the loop ends, `size` is the number of bytes read.
    while (std::size_t n = std::fread(block.get(), 1, kIoBlock, f.get())) {
        sha.update(block.get(), n);
        each(block.get(), n, size);
        size += n;
    }
    return !std::ferror(f.get()) && sha.finish(hash);
}

bool readRange(std::FILE* f, std::uint64_t offset, std::uint8_t* data, std::size_t size) {
    return expapply::seekTo(f, offset) && expapply::readExact(f, data, size);
}

// Picks the old region of `regionSize` bytes for one window: the one that holds the most
// old positions of the window's anchors, the matched content centred in it; without any
// match, the region at the window's proportional place in the old file.
std::uint64_t pickRegion(std::vector<std::uint64_t>& matches, std::uint64_t regionSize,
                         std::uint64_t oldSize, std::uint64_t newOffset, std::uint64_t newWindow,
                         std::uint64_t newSize) {
    // Needs a region no larger than the old file, or this subtraction would wrap around.
    const std::uint64_t last = oldSize - regionSize;
    std::uint64_t start;
    if (matches.empty()) {
        // With an old file of 1000 bytes, a new one of 2000, a window of 200 at offset 500 and a
        // region of 400, the centre is 250 and half the surplus 100, so the region starts at 150.
        const double at = static_cast<double>(newOffset) / static_cast<double>(newSize);
        const std::uint64_t centre = static_cast<std::uint64_t>(at * static_cast<double>(oldSize));
        const std::uint64_t half = (regionSize - std::min(regionSize, newWindow)) / 2;
        start = centre > half ? centre - half : 0;
    } else {
        std::sort(matches.begin(), matches.end());
        std::size_t best = 0, bestCount = 0;
        // Slides over the sorted positions and counts how many fit into one region from each
        // start; `hi` never moves back, so the pass is linear. For 10, 500, 520, 560 and a region
        // of 100 the best start is 500, with three matches.
        for (std::size_t lo = 0, hi = 0; lo < matches.size(); ++lo) {
            while (hi < matches.size() && matches[hi] - matches[lo] < regionSize)
                ++hi;
            // A tie keeps the earlier group, as only a larger count replaces it.
            if (hi - lo > bestCount) {
                bestCount = hi - lo;
                best = lo;
            }
        }
        // Shares the room left over between both sides. In the example above the span is 60 and
        // the slack 20, so the region starts at 480 and ends at 580.
        const std::uint64_t span = matches[best + bestCount - 1] - matches[best];
        const std::uint64_t slack = (regionSize - span) / 2;
        start = matches[best] > slack ? matches[best] - slack : 0;
    }
    // Moves a region that would run past the end of the old file back, so that it can be read in
    // full.
    return std::min(start, last);
}

// A file too large to patch in one piece: the new file in windows of kMaxWindowNewBytes,
// each compressed against the region of the old file its content came from. The windows
// are independent, so they are compressed on `threads` threads.
void compressWindowed(Job& job, int level, unsigned threads) {
    using expapply::kMaxWindowNewBytes;
    using expapply::kMaxWindowOldBytes;
    std::unordered_map<std::uint64_t, std::uint64_t> anchors;  // hash -> old position
    Gear oldGear;
    std::uint64_t oldSize = 0, newSize = 0;
    if (!streamFile(job.oldPath, oldSize, job.entry.oldHash,
                    [&](const std::uint8_t* d, std::size_t n, std::uint64_t at) {
                        oldGear.feed(d, n, at, [&](std::uint64_t pos, std::uint64_t h) {
                            // Content that repeats in the old file says nothing about where a
                            // window came from. A second sighting marks the hash as ambiguous, and
                            // further ones leave it so.
                            auto [it, fresh] = anchors.emplace(h, pos);
                            if (!fresh)
                                it->second = kAmbiguous;
                        });
                    })) {
        job.error = "cannot read " + job.oldPath.string();
        return;
    }
    // One list of old positions for each window of the new file, grown as anchors turn up.
    std::vector<std::vector<std::uint64_t>> matches;
    Gear newGear;
    if (!streamFile(job.newPath, newSize, job.entry.newHash,
                    [&](const std::uint8_t* d, std::size_t n, std::uint64_t at) {
                        newGear.feed(d, n, at, [&](std::uint64_t pos, std::uint64_t h) {
                            auto it = anchors.find(h);
                            if (it == anchors.end() || it->second == kAmbiguous)
                                return;
                            // `pos` is just past the hashed bytes, so the last of them, at pos -
                            // 1, decides the window. An anchor ending exactly on a boundary thus
                            // stays with the earlier window, and the index cannot pass the last
                            // one.
                            const std::size_t w =
                                static_cast<std::size_t>((pos - 1) / kMaxWindowNewBytes);
                            if (matches.size() <= w)
                                matches.resize(w + 1);
                            matches[w].push_back(it->second);
                        });
                    })) {
        job.error = "cannot read " + job.newPath.string();
        return;
    }
    job.entry.oldSize = oldSize;
    job.entry.newSize = newSize;
    if (job.entry.oldSize == newSize && job.entry.oldHash == job.entry.newHash) {
        job.unchanged = true;
        return;
    }
    if (newSize > expapply::kMaxFileBytes || oldSize > expapply::kMaxFileBytes) {
        job.error = "file too large for a patch: " + job.newPath.string();
        return;
    }
    // Rounds up, so one byte beyond two full windows makes a third.
    const std::size_t count =
        static_cast<std::size_t>((newSize + kMaxWindowNewBytes - 1) / kMaxWindowNewBytes);
    // Windows at the end without a match have no list yet; this gives them empty ones, for which
    // pickRegion falls back to the proportional place.
    matches.resize(count);
    // An old file that fits is used whole by every window. An empty one gives a region of 0 bytes,
    // and the frames are then compressed without a prefix.
    const std::uint64_t regionSize = std::min(oldSize, kMaxWindowOldBytes);
    std::vector<expapply::Window> windows(count);
    for (std::size_t i = 0; i < count; ++i) {
        expapply::Window& w = windows[i];
        const std::uint64_t offset = i * kMaxWindowNewBytes;
        w.newSize = std::min(kMaxWindowNewBytes, newSize - offset);
        w.oldSize = regionSize;
        w.oldOffset = regionSize
                          ? pickRegion(matches[i], regionSize, oldSize, offset, w.newSize, newSize)
                          : 0;
        std::vector<std::uint64_t>().swap(matches[i]);
    }
    // The anchor map of a large file takes much memory and has done its work, so it goes before
    // the region buffers are allocated.
    anchors = {};

    // Each window has its own slot for frame and error, so the threads write to different elements
    // and need no lock.
    std::vector<std::vector<std::uint8_t>> frames(count);
    std::vector<std::string> errors(count);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // Every thread opens the files for itself, since the read position belongs to the handle
        // and concurrent seeks on a shared one would disturb each other.
        _Util::FilePtr oldFile(expapply::openFile(job.oldPath, "rb"));
        _Util::FilePtr newFile(expapply::openFile(job.newPath, "rb"));
        std::vector<std::uint8_t> region, data;
        // fetch_add hands each index to one thread only; a thread stops when its number reaches
        // the count.
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            const expapply::Window& w = windows[i];
            region.resize(static_cast<std::size_t>(w.oldSize));
            data.resize(static_cast<std::size_t>(w.newSize));
            if (!oldFile || !newFile ||
                !readRange(oldFile.get(), w.oldOffset, region.data(), region.size()) ||
                !readRange(newFile.get(), i * kMaxWindowNewBytes, data.data(), data.size())) {
                errors[i] = "cannot read " + job.newPath.string() + " or its old file";
                continue;
            }
            // The return value is not needed: a failure leaves its message in errors[i], which is
            // examined after the threads have joined.
            compressFrame(data.data(), data.size(), region.data(), region.size(), level,
                          expapply::kPatchWindowLog, frames[i], errors[i]);
        }
    };
    std::vector<std::thread> workers;
    // Starts one thread fewer than wanted because the calling thread works too. With 4 threads and
    // 3 windows, two are started.
    for (unsigned t = 1; t < std::min<std::size_t>(threads, count); ++t)
        workers.emplace_back(work);
    work();
    for (auto& t : workers)
        t.join();
    // Reports the failure of the lowest window, whichever thread finished first.
    for (const std::string& e : errors) {
        if (!e.empty()) {
            job.error = e;
            return;
        }
    }
    // Frame sizes are known only now, yet the table stands before the frames, so it is encoded
    // after all of them are done.
    for (std::size_t i = 0; i < count; ++i)
        windows[i].frameSize = frames[i].size();
    job.entry.op = Op::patchWindows;
    job.entry.flags = isExecutable(job.newPath) ? expapply::kFlagExecutable : 0;
    job.payload.clear();
    expapply::encodeWindowTable(job.payload, windows);
    for (auto& f : frames) {
        job.payload.insert(job.payload.end(), f.begin(), f.end());
        // Frees each frame once it is copied, so that the payload and all the frames do not stay
        // in memory twice.
        std::vector<std::uint8_t>().swap(f);
    }
}

// Runs on a worker and leaves its result in the job. A changed pair above the whole-file limit
// goes to compressWindowed; if a size cannot be read, the code goes on and readWhole reports the
// problem.
void compressJob(Job& job, int level, unsigned threads) {
    if (job.entry.op == Op::patchFile) {
        std::error_code eo, en;
        const std::uint64_t oldSize = fs::file_size(job.oldPath, eo);
        const std::uint64_t newSize = fs::file_size(job.newPath, en);
        if (!eo && !en && oldSize + newSize > expapply::kMaxWholeFileBytes)
            return compressWindowed(job, level, threads);
    }
    std::vector<std::uint8_t> now, old;
    if (!readWhole(job.newPath, now)) {
        job.error = "cannot read " + job.newPath.string();
        return;
    }
    if (job.entry.op == Op::patchFile) {
        if (!readWhole(job.oldPath, old)) {
            job.error = "cannot read " + job.oldPath.string();
            return;
        }
        if (old == now) {
            job.unchanged = true;
            return;
        }
        job.entry.oldSize = old.size();
        job.entry.oldHash = expapply::Sha256::of(old.data(), old.size());
    }
    job.entry.newSize = now.size();
    job.entry.newHash = expapply::Sha256::of(now.data(), now.size());
    job.entry.flags = isExecutable(job.newPath) ? expapply::kFlagExecutable : 0;
    // Checks the limit again with the bytes really read, because the files may have grown since
    // their sizes were asked for.
    if (job.entry.op == Op::patchFile && old.size() + now.size() > expapply::kMaxWholeFileBytes) {
        job.error = "file changed while the patch was built: " + job.newPath.string();
        return;
    }
    // For an added file `old` is empty, so the frame gets no prefix and the smaller window of
    // added files.
    compressFrame(now.data(), now.size(), old.data(), old.size(), level,
                  job.entry.op == Op::patchFile ? kWholeFileWindowLog : expapply::kAddWindowLog,
                  job.payload, job.error);
}

// Runs the jobs on a few threads; the caller takes results in order with take().
class JobRunner {
public:
    // Keeps a reference to the jobs, so the vector must outlive the runner and must not be resized
    // while it runs.
    JobRunner(std::vector<Job>& jobs, unsigned threads, int level)
        : jobs_(jobs), level_(level), threads_(threads) {
        // Results wait in memory until written; bound how far the workers run ahead.
        window_ = std::max<std::size_t>(2, threads * 2);
        for (unsigned t = 0; t < threads; ++t)
            workers_.emplace_back([this] { work(); });
    }
    // Workers finish the job they are in and then leave; jobs not yet started are dropped. This is
    // what lets buildPatch return early on an error while its jobs are still being worked on.
    ~JobRunner() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& w : workers_)
            w.join();
    }

    // Waits until job `i` is done. Call it with 0, 1, 2 and so on, since it also moves the limit
    // for the workers: with 4 threads the window is 8, so jobs 0 to 7 may start at once and job 8
    // only after take(0).
    Job& take(std::size_t i) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return jobs_[i].done; });
        taken_ = i + 1;
        cv_.notify_all();
        return jobs_[i];
    }

private:
    void work() {
        for (;;) {
            std::size_t i;
            {
                std::unique_lock lock(mutex_);
                // Once all jobs are handed out, idle workers keep waiting here until the
                // destructor sets stop_.
                cv_.wait(lock, [&] {
                    return stop_ || (next_ < jobs_.size() && next_ < taken_ + window_);
                });
                if (stop_)
                    return;
                i = next_++;
            }
            // Runs without the lock, as it is the long part; holding the mutex here would make the
            // workers take turns.
            compressJob(jobs_[i], level_, threads_);
            {
                std::lock_guard lock(mutex_);
                jobs_[i].done = true;
            }
            cv_.notify_all();
        }
    }

    std::vector<Job>& jobs_;
    int level_;
    unsigned threads_;
    std::size_t window_;
    // next_ is the first job not yet started, taken_ the number of jobs the caller has received;
    // both are guarded by mutex_.
    std::size_t next_ = 0, taken_ = 0;
    bool stop_ = false;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::thread> workers_;
};

bool writeAll(std::FILE* f, const void* data, std::size_t size) {
    return size == 0 || std::fwrite(data, 1, size, f) == size;
}

// Hashes from the end of the header to the end of the file. The header stays out because it holds
// this hash itself.
bool hashBody(std::FILE* f, expapply::Hash& out) {
    if (!expapply::seekTo(f, expapply::kHeaderSize))
        return false;
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kIoBlock]);
    expapply::Sha256 sha;
    while (std::size_t n = std::fread(block.get(), 1, kIoBlock, f))
        sha.update(block.get(), n);
    return !std::ferror(f) && sha.finish(out);
}

}  // namespace

bool buildPatch(const fs::path& oldDir, const fs::path& newDir, const fs::path& out,
                const PatchBuildOptions& options, PatchBuildStats& stats, std::string& error) {
    stats = PatchBuildStats();
    Tree before, after;
    if (!scanTree(oldDir, before, error) || !scanTree(newDir, after, error))
        return false;

    // Removals first (they also free space), children before parents; then new directories,
    // parents first; then the files.
    std::vector<Entry> entries;
    // Deletions come ahead of everything else, so a path that was a file and is now a directory is
    // free before the directory is made.
    for (auto it = before.files.rbegin(); it != before.files.rend(); ++it) {
        if (!after.files.count(it->first)) {
            Entry e;
            e.op = Op::deleteFile;
            e.path = it->first;
            entries.push_back(e);
            ++stats.deleted;
        }
    }
    // Backwards through the sorted set, so "a/b" is removed before "a".
    for (auto it = before.dirs.rbegin(); it != before.dirs.rend(); ++it) {
        if (!after.dirs.count(*it)) {
            Entry e;
            e.op = Op::removeDirectory;
            e.path = *it;
            entries.push_back(e);
            ++stats.dirsRemoved;
        }
    }
    // Forwards, so "a" exists before "a/b" is made inside it.
    for (const auto& d : after.dirs) {
        if (!before.dirs.count(d)) {
            Entry e;
            e.op = Op::makeDirectory;
            e.path = d;
            entries.push_back(e);
            ++stats.dirsMade;
        }
    }
    std::vector<Job> jobs;
    for (const auto& [rel, full] : after.files) {
        Job job;
        job.entry.path = rel;
        job.newPath = full;
        auto old = before.files.find(rel);
        if (old != before.files.end()) {
            // Unchanged files have no entry; knowing them now fixes the table's size.
            if (sameContent(old->second, full)) {
                ++stats.unchanged;
                continue;
            }
            job.entry.op = Op::patchFile;
            job.oldPath = old->second;
        } else {
            job.entry.op = Op::addFile;
        }
        jobs.push_back(std::move(job));
    }

    unsigned threads = options.threads;
    // hardware_concurrency may return 0 when the number is unknown, which the clamp turns into 1;
    // more than 4 threads are used only on request.
    if (threads == 0)
        threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);

    // The work goes to a file beside the target, which takes the final name only when complete, so
    // a failed build leaves an existing patch at `out` as it was.
    fs::path part = out;
    part += ".part";
    // Opened for reading as well, because hashBody reads the finished body back through the same
    // handle.
    _Util::FilePtr f(expapply::openFile(part, "w+b"));
    if (!f) {
        error = "cannot create " + part.string();
        return false;
    }
    // Returns false in every case, so each error path can be a single return statement; a failure
    // to remove the partial file does not replace the real reason.
    auto fail = [&](const std::string& why) {
        error = why;
        f.release();
        std::error_code ec;
        fs::remove(part, ec);
        return false;
    };

    // Payloads go to the output in order as they finish, after room for the table, which is
    // written at the end (a file found unchanged only now would leave its room unused).
    std::vector<Entry> fileEntries;
    // An entry takes its fixed part plus its path, so the table's size is known before anything is
    // compressed. A job that switches from patchFile to patchWindows does not change it.
    std::uint64_t reserve = 0;
    for (const Job& j : jobs)
        reserve += expapply::kEntryFixedSize + j.entry.path.size();
    for (const Entry& e : entries)
        reserve += expapply::kEntryFixedSize + e.path.size();
    const std::uint64_t payloadStart = expapply::kHeaderSize + reserve;
    std::uint64_t offset = payloadStart;
    if (!expapply::seekTo(f.get(), payloadStart))
        return fail("cannot write " + part.string());
    {
        // The block ends the runner, and so joins its threads, before the table is built.
        JobRunner runner(jobs, threads, options.level);
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            Job& job = runner.take(i);
            if (!job.error.empty())
                return fail(job.error);
            if (job.unchanged) {
                ++stats.unchanged;
                continue;
            }
            // Offsets count from the start of the patch file, not from the first payload.
            job.entry.payloadOffset = offset;
            job.entry.payloadSize = job.payload.size();
            if (!writeAll(f.get(), job.payload.data(), job.payload.size()))
                return fail("cannot write " + part.string());
            offset += job.payload.size();
            ++(expapply::patchesOldFile(job.entry.op) ? stats.patched : stats.added);
            fileEntries.push_back(job.entry);
            // The jobs live until the function returns, so the written payload is released here to
            // keep memory bounded.
            std::vector<std::uint8_t>().swap(job.payload);
        }
    }
    entries.insert(entries.end(), fileEntries.begin(), fileEntries.end());
    if (entries.size() > expapply::kMaxEntries)
        return fail("too many entries for one patch");

    std::vector<std::uint8_t> table;
    for (const Entry& e : entries)
        expapply::encodeEntry(table, e);
    // Unused room between the table and the first payload stays zero.
    table.resize(static_cast<std::size_t>(reserve), 0);
    // The flush pushes out what is still buffered before the same stream is read for the hash.
    if (!expapply::seekTo(f.get(), expapply::kHeaderSize) ||
        !writeAll(f.get(), table.data(), table.size()) || std::fflush(f.get()) != 0)
        return fail("cannot write " + part.string());

    expapply::Header header;
    // After the last payload `offset` is the end of the file; without payloads it is the end of
    // the table.
    header.fileSize = offset;
    header.entryCount = static_cast<std::uint32_t>(entries.size());
    if (!hashBody(f.get(), header.bodyHash))
        return fail("cannot read back " + part.string());
    const std::vector<std::uint8_t> head = expapply::encodeHeader(header);
    // The header goes in last, once the body's hash is known. The close is checked before the
    // rename, since a late write error may show up only there.
    if (!expapply::seekTo(f.get(), 0) || !writeAll(f.get(), head.data(), head.size()) || !f.close())
        return fail("cannot write " + part.string());
    std::error_code ec;
    fs::rename(part, out, ec);
    if (ec)
        return fail("cannot rename " + part.string() + ": " + ec.message());
    stats.patchBytes = header.fileSize;
    return true;
}

}  // namespace tools
