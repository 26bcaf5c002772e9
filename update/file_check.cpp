#include "update/file_check.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "platform/files.h"
#include "update/checksum.h"

namespace Launcher {

namespace {
// Files are read by this many threads at most (the calling one included): reading is bound by
// the disk and the digest, and more threads than that only compete for the disk.
constexpr unsigned kMaxHashThreads = 4;
}  // namespace

namespace {

// The positions in [from, to) whose file differs from its record.
void quickCheckSpan(const InstalledFiles& files, const std::wstring& dir, std::size_t from,
                    std::size_t to, std::vector<std::size_t>& changed) {
    std::wstring path = dir;
    for (std::size_t i = from; i < to; ++i) {
        const FileStampRecord& record = files.files[i];
        path.resize(dir.size());
        path += installedFilePath(std::wstring(), record.path);
        const auto stamp = platform::fileStamp(path);
        if (!stamp || stamp->size != record.size || stamp->modified != record.modified)
            changed.push_back(i);
    }
}

// Below this many files one thread looks them up faster than several start.
constexpr std::size_t kFilesPerQuickThread = 2000;

}  // namespace

std::vector<std::size_t> quickCheck(const InstalledFiles& files, const std::wstring& dir) {
    const std::size_t count = files.files.size();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t parts = std::max<std::size_t>(
        1, std::min<std::size_t>({std::min(cores, kMaxHashThreads), count / kFilesPerQuickThread}));
    std::vector<std::vector<std::size_t>> found(parts);
    std::vector<std::thread> threads;
    std::size_t started = 1;  // part 0 is this thread's
    for (; started < parts; ++started) {
        try {
            threads.emplace_back([&, started] {
                quickCheckSpan(files, dir, count * started / parts, count * (started + 1) / parts,
                               found[started]);
            });
        } catch (const std::exception&) {
            break;
        }
    }
    // The parts no thread took are this thread's too.
    quickCheckSpan(files, dir, 0, count / parts, found[0]);
    for (std::size_t p = started; p < parts; ++p)
        quickCheckSpan(files, dir, count * p / parts, count * (p + 1) / parts, found[p]);
    for (std::thread& t : threads)
        t.join();
    std::vector<std::size_t> changed;
    for (const auto& part : found)
        changed.insert(changed.end(), part.begin(), part.end());
    return changed;
}

QuickCheckAhead::~QuickCheckAhead() {
    if (thread_.joinable())
        thread_.join();
}

void QuickCheckAhead::begin(std::wstring stampsPath, std::wstring dir) {
    if (begun_)
        return;
    begun_ = true;
    stampsPath_ = std::move(stampsPath);
    dir_ = std::move(dir);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::exception&) {
        // Checked at take() instead.
    }
}

void QuickCheckAhead::run() {
    read_ = platform::fileStamp(stampsPath_);
    loaded_ = loadInstalledFiles(stampsPath_, files_);
    if (loaded_)
        changed_ = quickCheck(files_, dir_);
    done_ = true;
}

bool QuickCheckAhead::take(InstalledFiles& files, std::vector<std::size_t>& changed) {
    if (!begun_)
        return false;
    if (thread_.joinable())
        thread_.join();
    if (!done_)
        run();
    const auto now = platform::fileStamp(stampsPath_);
    if (!now || !read_ || now->size != read_->size || now->modified != read_->modified)
        loaded_ = false;
    files = std::move(files_);
    changed = std::move(changed_);
    const bool loaded = loaded_;
    // A second answer would only be the empty leftovers.
    loaded_ = false;
    return loaded;
}

std::vector<bool> hashCheck(const std::vector<const FileIndexEntry*>& entries,
                            const std::wstring& dir, RunServices* run, bool& cancelled) {
    cancelled = false;
    std::vector<char> matches(entries.size(), 1);
    std::uint64_t total = 0;
    for (const FileIndexEntry* e : entries)
        total += e->size;
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> done{0};
    std::atomic<bool> stop{false};
    auto work = [&](bool reports) {
        for (;;) {
            if (stop.load() || (reports && cancelRequested(run))) {
                stop = true;
                return;
            }
            const std::size_t i = next.fetch_add(1);
            if (i >= entries.size())
                return;
            const FileIndexEntry& e = *entries[i];
            const std::wstring path = installedFilePath(dir, e.path);
            const auto stamp = platform::fileStamp(path);
            matches[i] = stamp && stamp->size == e.size &&
                         fileDigestHex(path, DigestKind::sha256) == e.sha256;
            const std::uint64_t bytes = done.fetch_add(e.size) + e.size;
            if (reports && run && total > 0)
                run->setProgress(static_cast<float>(static_cast<double>(bytes) / total));
        }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t helpers =
        std::min<std::size_t>(std::min(cores, kMaxHashThreads) - 1, entries.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < helpers; ++t) {
        try {
            threads.emplace_back(work, false);
        } catch (const std::exception&) {
            break;  // fewer threads read the rest
        }
    }
    work(true);
    for (std::thread& t : threads)
        t.join();
    cancelled = stop.load() && cancelRequested(run);
    return std::vector<bool>(matches.begin(), matches.end());
}

}  // namespace Launcher
