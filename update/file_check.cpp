#include "update/file_check.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "apply/entry_names.h"
#include "core/strings.h"

#include "platform/files.h"
#include "update/checksum.h"

namespace Launcher {

namespace {

// Files are read and looked up by this many threads at most (the calling one included): the
// work is bound by the disk and the digest, and more threads only compete for the disk.
constexpr unsigned kMaxCheckThreads = 4;
// Below this many files one thread looks them up faster than several start.
constexpr std::size_t kFilesPerQuickThread = 2000;

unsigned checkThreads() {
    return std::min(std::max(1u, std::thread::hardware_concurrency()), kMaxCheckThreads);
}

// Runs work(part) for each of `parts` parts, part 0 on this thread and the others on threads of
// their own. The parts share a queue of work, so a thread that cannot start leaves nothing
// undone.
void onThreads(std::size_t parts, const std::function<void(std::size_t part)>& work) {
    std::vector<std::thread> threads;
    for (std::size_t part = 1; part < parts; ++part) {
        try {
            threads.emplace_back(work, part);
        } catch (const std::exception&) {
            break;
        }
    }
    work(0);
    for (std::thread& t : threads)
        t.join();
}

// The files of one folder: their positions, and the folder's path relative to the component's
// folder with a separator at its end ("" for the top).
struct FolderFiles {
    std::string folder;
    std::vector<std::size_t> files;
};

// The current stamps of `count` files below `dir` (pathAt(i) the indexed path of the i-th),
// read a folder at a time, the folders on several threads.
template <class PathAt>
std::vector<std::optional<platform::FileStamp>> readStamps(const std::wstring& dir,
                                                           std::size_t count,
                                                           const PathAt& pathAt) {
    std::vector<FolderFiles> folders;
    std::unordered_map<std::string, std::size_t> at;
    std::size_t last = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& path = pathAt(i);
        std::size_t cut = path.size();
        while (cut > 0 && !isEntrySeparator(path[cut - 1]))
            --cut;
        const std::string_view folder(path.data(), cut);
        // A package lists a folder's files one after another: most look-ups are the last one.
        if (folders.empty() || folders[last].folder != folder) {
            const auto [it, added] = at.emplace(std::string(folder), folders.size());
            if (added)
                folders.push_back({it->first, {}});
            last = it->second;
        }
        folders[last].files.push_back(i);
    }
    std::vector<std::optional<platform::FileStamp>> stamps(count);
    std::atomic<std::size_t> next{0};
    const std::size_t parts = std::max<std::size_t>(
        1, std::min<std::size_t>({checkThreads(), count / kFilesPerQuickThread, folders.size()}));
    onThreads(parts, [&](std::size_t) {
        for (std::size_t f = next.fetch_add(1); f < folders.size(); f = next.fetch_add(1)) {
            const FolderFiles& folder = folders[f];
            std::vector<std::wstring> names;
            names.reserve(folder.files.size());
            for (std::size_t i : folder.files)
                names.push_back(fromUtf8(pathAt(i).substr(folder.folder.size())));
            std::vector<std::optional<platform::FileStamp>> found =
                platform::fileStampsIn(installedFilePath(dir, folder.folder), names);
            for (std::size_t k = 0; k < folder.files.size(); ++k)
                stamps[folder.files[k]] = found[k];
        }
    });
    return stamps;
}

}  // namespace

std::vector<FileStampRecord> stampsOf(const std::wstring& dir,
                                      const std::vector<std::string>& indexedPaths) {
    const auto stamps =
        readStamps(dir, indexedPaths.size(),
                   [&](std::size_t i) -> const std::string& { return indexedPaths[i]; });
    std::vector<FileStampRecord> out(indexedPaths.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i].path = indexedPaths[i];
        if (stamps[i]) {
            out[i].size = stamps[i]->size;
            out[i].modified = stamps[i]->modified;
        }
    }
    return out;
}

std::vector<std::size_t> quickCheck(const InstalledFiles& files, const std::wstring& dir) {
    const auto stamps =
        readStamps(dir, files.files.size(),
                   [&](std::size_t i) -> const std::string& { return files.files[i].path; });
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        const FileStampRecord& record = files.files[i];
        if (!stamps[i] || stamps[i]->size != record.size || stamps[i]->modified != record.modified)
            changed.push_back(i);
    }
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
    // Only this thread (part 0) reports progress and looks at the cancel.
    auto work = [&](std::size_t part) {
        const bool reports = part == 0;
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
    onThreads(1 + std::min<std::size_t>(checkThreads() - 1, entries.size()), work);
    cancelled = stop.load() && cancelRequested(run);
    return std::vector<bool>(matches.begin(), matches.end());
}

}  // namespace Launcher
