#include "tools/patch_builder.h"

#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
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

// Window of every frame: old and new file together must fit (2 GiB).
constexpr int kWindowLog = 31;
constexpr std::size_t kIoBlock = 1 << 20;

struct Tree {
    std::map<std::string, fs::path> files;  // relative UTF-8 path -> full path
    std::set<std::string> dirs;
};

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
    if (fs::file_size(a, ea) != fs::file_size(b, eb) || ea || eb)
        return false;
    _Util::FilePtr fa(expapply::openFile(a, "rb")), fb(expapply::openFile(b, "rb"));
    if (!fa || !fb)
        return false;
    std::vector<char> ba(kIoBlock), bb(kIoBlock);
    for (;;) {
        const std::size_t na = std::fread(ba.data(), 1, kIoBlock, fa.get());
        const std::size_t nb = std::fread(bb.data(), 1, kIoBlock, fb.get());
        if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0)
            return false;
        if (na == 0)
            return !std::ferror(fa.get()) && !std::ferror(fb.get());
    }
}

bool isExecutable(const fs::path& path) {
    std::error_code ec;
    const fs::perms p = fs::status(path, ec).permissions();
    return !ec && (p & fs::perms::owner_exec) != fs::perms::none;
}

// One file entry to compress, and what the compression produced.
struct Job {
    Entry entry;
    fs::path oldPath, newPath;
    std::vector<std::uint8_t> payload;
    bool unchanged = false;
    std::string error;
    bool done = false;
};

using CCtx = _Util::_TSmartPtrEX<ZSTD_CCtx>;
void freeCCtx(ZSTD_CCtx* c) {
    ZSTD_freeCCtx(c);
}

void compressJob(Job& job, int level) {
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

    CCtx cctx(ZSTD_createCCtx(), &freeCCtx);
    if (!cctx) {
        job.error = "out of memory";
        return;
    }
    ZSTD_CCtx* c = cctx.get();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, kWindowLog);
    ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setPledgedSrcSize(c, now.size());
    if (job.entry.op == Op::patchFile)
        ZSTD_CCtx_refPrefix(c, old.data(), old.size());
    job.payload.resize(ZSTD_compressBound(now.size()));
    const std::size_t n =
        ZSTD_compress2(c, job.payload.data(), job.payload.size(), now.data(), now.size());
    if (ZSTD_isError(n)) {
        job.error = std::string("compression failed: ") + ZSTD_getErrorName(n);
        return;
    }
    job.payload.resize(n);
    job.payload.shrink_to_fit();
}

// Runs the jobs on a few threads; the caller takes results in order with take().
class JobRunner {
public:
    JobRunner(std::vector<Job>& jobs, unsigned threads, int level) : jobs_(jobs), level_(level) {
        // Results wait in memory until written; bound how far the workers run ahead.
        window_ = std::max<std::size_t>(2, threads * 2);
        for (unsigned t = 0; t < threads; ++t)
            workers_.emplace_back([this] { work(); });
    }
    ~JobRunner() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& w : workers_)
            w.join();
    }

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
                cv_.wait(lock, [&] {
                    return stop_ || (next_ < jobs_.size() && next_ < taken_ + window_);
                });
                if (stop_)
                    return;
                i = next_++;
            }
            compressJob(jobs_[i], level_);
            {
                std::lock_guard lock(mutex_);
                jobs_[i].done = true;
            }
            cv_.notify_all();
        }
    }

    std::vector<Job>& jobs_;
    int level_;
    std::size_t window_;
    std::size_t next_ = 0, taken_ = 0;
    bool stop_ = false;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::thread> workers_;
};

bool writeAll(std::FILE* f, const void* data, std::size_t size) {
    return size == 0 || std::fwrite(data, 1, size, f) == size;
}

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
    for (auto it = before.files.rbegin(); it != before.files.rend(); ++it) {
        if (!after.files.count(it->first)) {
            Entry e;
            e.op = Op::deleteFile;
            e.path = it->first;
            entries.push_back(e);
            ++stats.deleted;
        }
    }
    for (auto it = before.dirs.rbegin(); it != before.dirs.rend(); ++it) {
        if (!after.dirs.count(*it)) {
            Entry e;
            e.op = Op::removeDirectory;
            e.path = *it;
            entries.push_back(e);
            ++stats.dirsRemoved;
        }
    }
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
    if (threads == 0)
        threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);

    fs::path part = out;
    part += ".part";
    _Util::FilePtr f(expapply::openFile(part, "w+b"));
    if (!f) {
        error = "cannot create " + part.string();
        return false;
    }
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
        JobRunner runner(jobs, threads, options.level);
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            Job& job = runner.take(i);
            if (!job.error.empty())
                return fail(job.error);
            if (job.unchanged) {
                ++stats.unchanged;
                continue;
            }
            job.entry.payloadOffset = offset;
            job.entry.payloadSize = job.payload.size();
            if (!writeAll(f.get(), job.payload.data(), job.payload.size()))
                return fail("cannot write " + part.string());
            offset += job.payload.size();
            ++(job.entry.op == Op::patchFile ? stats.patched : stats.added);
            fileEntries.push_back(job.entry);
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
    if (!expapply::seekTo(f.get(), expapply::kHeaderSize) ||
        !writeAll(f.get(), table.data(), table.size()) || std::fflush(f.get()) != 0)
        return fail("cannot write " + part.string());

    expapply::Header header;
    header.fileSize = offset;
    header.entryCount = static_cast<std::uint32_t>(entries.size());
    if (!hashBody(f.get(), header.bodyHash))
        return fail("cannot read back " + part.string());
    const std::vector<std::uint8_t> head = expapply::encodeHeader(header);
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
