#include "update/file_check.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "apply/entry_names.h"
#include "core/strings.h"

#include "platform/files.h"
#include "update/checksum.h"

namespace Launcher {

namespace {
// Files are read by this many threads at most (the calling one included): reading is bound by
// the disk and the digest, and more threads than that only compete for the disk.
constexpr unsigned kMaxHashThreads = 4;
}  // namespace

namespace {

// The listed files of one folder (positions in the stamps, the folder's path relative to the
// component's folder with a separator at its end, "" for the top).
struct FolderFiles {
    std::string folder;
    std::vector<std::size_t> files;
};

std::vector<FolderFiles> byFolder(const InstalledFiles& files) {
    std::vector<FolderFiles> folders;
    std::unordered_map<std::string, std::size_t> at;
    std::size_t last = 0;
    for (std::size_t i = 0; i < files.files.size(); ++i) {
        const std::string& path = files.files[i].path;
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
    return folders;
}

// The folder's files are looked up together.
void checkFolder(const InstalledFiles& files, const std::wstring& dir, const FolderFiles& folder,
                 std::vector<std::size_t>& changed) {
    std::vector<std::wstring> names;
    names.reserve(folder.files.size());
    for (std::size_t i : folder.files)
        names.push_back(fromUtf8(files.files[i].path.substr(folder.folder.size())));
    const std::vector<std::optional<platform::FileStamp>> stamps =
        platform::fileStampsIn(installedFilePath(dir, folder.folder), names);
    for (std::size_t k = 0; k < folder.files.size(); ++k) {
        const FileStampRecord& record = files.files[folder.files[k]];
        const std::optional<platform::FileStamp>& stamp = stamps[k];
        if (!stamp || stamp->size != record.size || stamp->modified != record.modified)
            changed.push_back(folder.files[k]);
    }
}

// Below this many files one thread looks them up faster than several start.
constexpr std::size_t kFilesPerQuickThread = 2000;

}  // namespace

std::vector<std::size_t> quickCheck(const InstalledFiles& files, const std::wstring& dir) {
    const std::vector<FolderFiles> folders = byFolder(files);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t parts = std::max<std::size_t>(
        1, std::min<std::size_t>({std::min(cores, kMaxHashThreads),
                                  files.files.size() / kFilesPerQuickThread, folders.size()}));
    std::vector<std::vector<std::size_t>> found(parts);
    std::atomic<std::size_t> next{0};
    auto work = [&](std::size_t part) {
        for (std::size_t f = next.fetch_add(1); f < folders.size(); f = next.fetch_add(1))
            checkFolder(files, dir, folders[f], found[part]);
    };
    std::vector<std::thread> threads;
    for (std::size_t part = 1; part < parts; ++part) {
        try {
            threads.emplace_back(work, part);
        } catch (const std::exception&) {
            break;  // this thread checks the rest
        }
    }
    work(0);
    for (std::thread& t : threads)
        t.join();
    std::vector<std::size_t> changed;
    for (const auto& part : found)
        changed.insert(changed.end(), part.begin(), part.end());
    std::sort(changed.begin(), changed.end());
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
