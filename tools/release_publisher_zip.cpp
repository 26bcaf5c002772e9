// Full packages: a component's tree as a deflated zip archive with the attributes the
// launcher's extraction reads (Unix modes or MS-DOS bits) and local modification times.
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "apply/entry_names.h"
#include "apply/unzip.h"
#include "platform/files.h"
#include "tools/package_index.h"
#include "tools/release_publisher.h"
#include "tools/tree_scan.h"
#include "tools/zip_wide_path.h"
#include "update/checksum.h"
#include "util/owner.h"

namespace tools {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBlock = 1 << 20;
// A deflate stream longer than this is held in a file beside the package until its turn.
constexpr std::uint64_t kMaxDeflatedInMemory = 16u << 20;
// Batches handed to the deflating threads ahead of the one being written, per thread; a
// batch is a run of neighbouring files up to these counts; the most threads a package gets.
constexpr std::size_t kMaxAheadPerThread = 4;
constexpr std::size_t kBatchFiles = 64;
constexpr std::uint64_t kBatchBytes = 1u << 20;
constexpr unsigned kMaxThreads = 16;
// Host codes of the version-made-by field and the zip version written beside them (3.0).
constexpr unsigned kMadeByDos = 0;
constexpr unsigned kMadeByUnix = 3;
constexpr unsigned kZipVersion = 30;
// Unix file types of the mode's high bits.
constexpr unsigned kModeFile = 0x8000;
constexpr unsigned kModeDirectory = 0x4000;
constexpr unsigned kModeLink = 0xA000;
constexpr unsigned kModeOwnerWrite = 0200;
// MS-DOS attribute bits.
constexpr unsigned kDosReadOnly = 0x01;
constexpr unsigned kDosDirectory = 0x10;
constexpr unsigned kDosArchive = 0x20;
// Entry names are UTF-8 (general purpose flag bit 11).
constexpr unsigned kFlagUtf8 = 0x800;
// Above this an entry needs the 64-bit extension.
constexpr std::uint64_t kZip64Threshold = 0xFFFFFFFFull;

class ZipOwner : public _Util::_TSmartPtrEX<void> {
public:
    explicit ZipOwner(zipFile handle) : _TSmartPtrEX(handle, &closeArchive) {}
    // Writes the central directory; false when that failed.
    bool close() {
        void* h = detach();
        return h && zipClose(h, nullptr) == ZIP_OK;
    }

private:
    static void closeArchive(void* h) { zipClose(h, nullptr); }
};

enum class EntryType { file, directory, link };

struct SourceEntry {
    fs::path full;
    EntryType type = EntryType::file;
    unsigned permissions = 0;
};

bool scanSource(const fs::path& root, std::map<std::string, SourceEntry>& out, std::string& error) {
    auto visit = [&](const fs::path& full, const std::string& rel, const fs::file_status& st) {
        // A release built here must unpack on Windows, where a backslash separates too.
        if (rel.find('\\') != std::string::npos || Launcher::refusedEntryName(rel)) {
            error = "a name Windows cannot store: " + full.string();
            return false;
        }
        SourceEntry entry;
        entry.full = full;
        entry.permissions = static_cast<unsigned>(st.permissions()) & 07777;
        if (fs::is_symlink(st))
            entry.type = EntryType::link;
        else if (fs::is_directory(st))
            entry.type = EntryType::directory;
        else if (!fs::is_regular_file(st)) {
            error = "not a file, directory or link: " + full.string();
            return false;
        }
        out.emplace(rel, entry);
        return true;
    };
    return walkTree(root, visit, error);
}

// The entry's modification time (now for a link).
std::time_t modificationTime(const fs::path& path, EntryType type) {
    std::time_t t = std::time(nullptr);
    std::error_code ec;
    if (type != EntryType::link) {
        const auto written = fs::last_write_time(path, ec);
        if (!ec)
            t = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
    }
    return t;
}

// A time as the local broken-down time the extraction sets back. The C library's local time
// is one buffer for the process: called by the writing thread only.
tm_zip zipTime(std::time_t t) {
    tm_zip z{};
    if (const std::tm* local = std::localtime(&t)) {
        z.tm_sec = static_cast<uInt>(local->tm_sec);
        z.tm_min = static_cast<uInt>(local->tm_min);
        z.tm_hour = static_cast<uInt>(local->tm_hour);
        z.tm_mday = static_cast<uInt>(local->tm_mday);
        z.tm_mon = static_cast<uInt>(local->tm_mon);
        z.tm_year = static_cast<uInt>(local->tm_year + 1900);
    }
    return z;
}

unsigned unixMode(const SourceEntry& entry) {
    switch (entry.type) {
        case EntryType::directory:
            return kModeDirectory | entry.permissions;
        case EntryType::link:
            return kModeLink | 0777;
        case EntryType::file:
            break;
    }
    return kModeFile | entry.permissions;
}

uLong externalAttributes(const SourceEntry& entry, ZipAttributes attributes) {
    unsigned dos = entry.type == EntryType::directory ? kDosDirectory : kDosArchive;
    if (!(entry.permissions & kModeOwnerWrite) && entry.type != EntryType::link)
        dos |= kDosReadOnly;
    if (attributes == ZipAttributes::dos)
        return dos;
    return (static_cast<uLong>(unixMode(entry)) << 16) | dos;
}

bool isAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

// A file entry deflated ahead of its turn: what the archive records of it. A stream longer
// than kMaxDeflatedInMemory starts in a file beside the package (removed with this value)
// and ends in `bytes`.
struct Deflated {
    Deflated() = default;
    Deflated(const Deflated&) = delete;
    Deflated& operator=(const Deflated&) = delete;
    ~Deflated() {
        std::error_code ec;
        if (!spill.empty())
            fs::remove(spill, ec);
    }

    std::vector<unsigned char> bytes;
    fs::path spill;
    std::uint64_t size = 0;  // uncompressed
    uLong crc = 0;
    bool text = false;  // what deflate judged the bytes to be, recorded as minizip does
    std::time_t modified = 0;
    std::string sha256;  // of the bytes read, when the pool hashes
    std::string error;
};

// One deflate state, reset between entries instead of made anew for each (small files are
// the common case, and the state's allocation was most of their cost). With `hash` each file's
// SHA-256 is taken from the blocks read for deflate, so the file index costs no second read.
class Deflater {
public:
    Deflater(int level, bool hash) : level_(level) {
        if (hash)
            digest_.emplace(Launcher::DigestKind::sha256);
    }
    ~Deflater() {
        if (ready_)
            deflateEnd(&stream_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Deflates the whole file at `path` (its size known to be `size` or less) into `out`,
    // spilling to `spillPath` past kMaxDeflatedInMemory; the parameters are minizip's own,
    // so the bytes are those minizip would write.
    bool deflateFile(const fs::path& path, std::uint64_t size, const fs::path& spillPath,
                     Deflated& out) {
        if (!start() || (digest_ && !digest_->restart()))
            return fail(out, "out of memory");
        _Util::FilePtr in(platform::openFile(widePath(path), "rb"));
        if (!in)
            return fail(out, "cannot open " + path.string());
        // One byte more than the file should hold: a short read is its end.
        input_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, kReadBlock)) + 1);
        out.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(
            deflateBound(&stream_, static_cast<uLong>(size)), kMaxDeflatedInMemory)));
        std::size_t used = 0;
        out.crc = crc32(0, nullptr, 0);
        out.size = 0;
        _Util::FilePtr spill;
        for (int r = Z_OK; r != Z_STREAM_END;) {
            const std::size_t n = std::fread(input_.data(), 1, input_.size(), in.get());
            if (n < input_.size() && std::ferror(in.get()))
                return fail(out, "cannot read " + path.string());
            out.size += n;
            if (out.size > size)
                return fail(out, path.string() + " grew while it was packaged");
            out.crc = crc32(out.crc, input_.data(), static_cast<uInt>(n));
            if (digest_ && !digest_->update(input_.data(), n))
                return fail(out, "cannot hash " + path.string());
            stream_.next_in = input_.data();
            stream_.avail_in = static_cast<uInt>(n);
            const int flush = n < input_.size() ? Z_FINISH : Z_NO_FLUSH;
            do {
                stream_.next_out = out.bytes.data() + used;
                stream_.avail_out = static_cast<uInt>(out.bytes.size() - used);
                r = deflate(&stream_, flush);
                if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
                    return fail(out, "cannot deflate " + path.string());
                used = out.bytes.size() - stream_.avail_out;
                if (used == out.bytes.size() && !spillBytes(spill, spillPath, out, used))
                    return fail(out, "cannot write " + spillPath.string());
            } while (stream_.avail_out == 0 && r != Z_STREAM_END);
            if (flush == Z_FINISH && r != Z_STREAM_END)
                return fail(out, "cannot deflate " + path.string());
        }
        out.bytes.resize(used);
        out.text = stream_.data_type == Z_TEXT;
        if (digest_)
            out.sha256 = digest_->hex();
        if (spill && !spill.close())
            return fail(out, "cannot write " + spillPath.string());
        return true;
    }

private:
    bool start() {
        stream_.next_in = nullptr;
        stream_.avail_in = 0;
        if (ready_)
            return deflateReset(&stream_) == Z_OK;
        stream_ = z_stream{};
        ready_ = deflateInit2(&stream_, level_, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL,
                              Z_DEFAULT_STRATEGY) == Z_OK;
        return ready_;
    }
    // Moves the full buffer to the spill file (created at the first spill).
    static bool spillBytes(_Util::FilePtr& spill, const fs::path& spillPath, Deflated& out,
                           std::size_t& used) {
        if (!spill) {
            spill.reset(platform::openFile(widePath(spillPath), "wb"));
            if (!spill)
                return false;
            out.spill = spillPath;
        }
        if (std::fwrite(out.bytes.data(), 1, used, spill.get()) != used)
            return false;
        used = 0;
        return true;
    }
    static bool fail(Deflated& out, std::string message) {
        out.error = std::move(message);
        return false;
    }

    int level_;
    z_stream stream_{};
    bool ready_ = false;
    std::vector<unsigned char> input_;
    std::optional<Launcher::CDigest> digest_;
};

class ArchiveWriter {
public:
    ArchiveWriter(zipFile zip, ZipAttributes attributes) : zip_(zip), attributes_(attributes) {}

    // Adds the entry; a file with content comes deflated as `deflated`, written as it is.
    bool add(const std::string& name, const SourceEntry& entry, const Deflated* deflated, int level,
             ZipStats& stats, std::string& error) {
        std::string content;  // a link's target text
        std::uint64_t size = deflated ? deflated->size : 0;
        if (entry.type == EntryType::link) {
            std::error_code ec;
            const std::u8string target = fs::read_symlink(entry.full, ec).generic_u8string();
            if (ec) {
                error = "cannot read link " + entry.full.string() + ": " + ec.message();
                return false;
            }
            content.assign(target.begin(), target.end());
            if (content.empty() || Launcher::leavesDirectory(content)) {
                // The launcher refuses to create such a link.
                error = "the link " + entry.full.string() + " points outside the component";
                return false;
            }
            size = content.size();
        }
        zip_fileinfo info{};
        info.tmz_date =
            zipTime(deflated ? deflated->modified : modificationTime(entry.full, entry.type));
        info.internal_fa = deflated && deflated->text ? Z_TEXT : 0;
        info.external_fa = externalAttributes(entry, attributes_);
        const std::string entryName = entry.type == EntryType::directory ? name + "/" : name;
        const unsigned host = attributes_ == ZipAttributes::dos ? kMadeByDos : kMadeByUnix;
        const int opened = zipOpenNewFileInZip4_64(
            zip_, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
            deflated ? Z_DEFLATED : 0, deflated ? level : 0, deflated ? 1 : 0, -MAX_WBITS,
            DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, (host << 8) | kZipVersion,
            isAscii(entryName) ? 0 : kFlagUtf8, size >= kZip64Threshold ? 1 : 0);
        if (opened != ZIP_OK) {
            error = "cannot add " + entryName + " to the package (" + std::to_string(opened) + ")";
            return false;
        }
        bool ok = true;
        if (deflated)
            ok = (deflated->spill.empty() || copySpill(deflated->spill, entryName, error)) &&
                 write(deflated->bytes.data(), deflated->bytes.size(), entryName, error);
        else if (entry.type == EntryType::link)
            ok = write(content.data(), content.size(), entryName, error);
        const int closed = deflated ? zipCloseFileInZipRaw64(zip_, deflated->size, deflated->crc)
                                    : zipCloseFileInZip(zip_);
        if (ok && closed != ZIP_OK) {
            error = "cannot finish " + entryName + " in the package";
            ok = false;
        }
        if (!ok)
            return false;
        switch (entry.type) {
            case EntryType::file:
                ++stats.files;
                stats.bytes += size;
                break;
            case EntryType::directory:
                ++stats.directories;
                break;
            case EntryType::link:
                ++stats.links;
                break;
        }
        return true;
    }

private:
    bool write(const void* data, std::size_t size, const std::string& name, std::string& error) {
        if (size > 0 && zipWriteInFileInZip(zip_, data, static_cast<unsigned>(size)) != ZIP_OK) {
            error = "cannot write " + name + " to the package";
            return false;
        }
        return true;
    }

    bool copySpill(const fs::path& path, const std::string& name, std::string& error) {
        _Util::FilePtr in(platform::openFile(widePath(path), "rb"));
        if (!in) {
            error = "cannot open " + path.string();
            return false;
        }
        buffer_.resize(kReadBlock);
        for (;;) {
            const std::size_t n = std::fread(buffer_.data(), 1, buffer_.size(), in.get());
            if (n > 0 && !write(buffer_.data(), n, name, error))
                return false;
            if (n < buffer_.size()) {
                if (std::ferror(in.get())) {
                    error = "cannot read " + path.string();
                    return false;
                }
                return true;
            }
        }
    }

    zipFile zip_;
    ZipAttributes attributes_;
    std::vector<char> buffer_;
};

// The files with content, deflated ahead in path order on a few threads, in batches of
// neighbours (one hand-over per batch, not per file: small files are the common case). Each
// entry's deflate stream depends on its own bytes only, so the package is the same whatever
// the number of threads. The writer takes the batches back in the same order.
class DeflatePool {
public:
    struct Item {
        const SourceEntry* entry = nullptr;
        std::uint64_t size = 0;
        fs::path spillPath;
        Deflated result;
    };
    struct Job {
        std::deque<Item> items;
        std::uint64_t weight = 0;  // memory the items' streams may take
        bool done = false;
    };

    DeflatePool(int level, bool hash, unsigned threads) : level_(level), hash_(hash) {
        for (unsigned i = 0; i < threads; ++i) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer threads; with none, take() deflates on the caller's thread
            }
        }
        const std::size_t n = std::max<std::size_t>(1, workers_.size());
        maxJobs_ = n * kMaxAheadPerThread;
        maxWeight_ = kMaxDeflatedInMemory * (n + 1);
    }
    ~DeflatePool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : workers_)
            t.join();
    }
    DeflatePool(const DeflatePool&) = delete;
    DeflatePool& operator=(const DeflatePool&) = delete;

    static std::uint64_t weight(std::uint64_t size) { return std::min(size, kMaxDeflatedInMemory); }
    // Whether a job of `weight` may join the ones not yet taken: their count and the memory
    // their streams take stay bounded (one job always goes).
    bool roomFor(std::uint64_t weight) {
        std::lock_guard lock(mutex_);
        return jobs_.empty() || (jobs_.size() < maxJobs_ && weight_ + weight <= maxWeight_);
    }
    void push(std::unique_ptr<Job> job) {
        {
            std::lock_guard lock(mutex_);
            weight_ += job->weight;
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }
    // The oldest job once it is done, taken out of the pool.
    std::unique_ptr<Job> take() {
        std::unique_lock lock(mutex_);
        if (workers_.empty()) {
            std::unique_ptr<Job> job = pop();
            lock.unlock();
            Deflater deflater(level_, hash_);
            run(deflater, *job);
            return job;
        }
        done_.wait(lock, [this] { return jobs_.front()->done; });
        --next_;
        return pop();
    }

private:
    std::unique_ptr<Job> pop() {
        std::unique_ptr<Job> job = std::move(jobs_.front());
        jobs_.pop_front();
        weight_ -= job->weight;
        return job;
    }
    static void run(Deflater& deflater, Job& job) {
        for (Item& item : job.items) {
            item.result.modified = modificationTime(item.entry->full, item.entry->type);
            if (!deflater.deflateFile(item.entry->full, item.size, item.spillPath, item.result))
                break;  // the writer stops at this item
        }
    }

    void work() {
        Deflater deflater(level_, hash_);
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || next_ < jobs_.size(); });
            if (stopping_)
                return;
            Job& job = *jobs_[next_++];
            lock.unlock();
            run(deflater, job);
            lock.lock();
            job.done = true;
            if (&job == jobs_.front().get())
                done_.notify_one();  // only the writer waits, and only for the oldest
        }
    }

    int level_;
    bool hash_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<std::unique_ptr<Job>> jobs_;  // not yet taken, oldest first
    std::size_t next_ = 0;                   // the first job no worker has started
    std::uint64_t weight_ = 0;
    std::size_t maxJobs_ = 0;
    std::uint64_t maxWeight_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

unsigned packageThreads(unsigned asked) {
    if (asked > 0)
        return std::min(asked, kMaxThreads);
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
}

// Fields of the end records the zip64 extension adds (APPNOTE 4.3.14 to 4.3.16).
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64LocatorSize = 20;
constexpr std::uint64_t kEnd64RemainingSize = 44;
constexpr unsigned kZip64Version = 45;
constexpr std::uint64_t kMaxEntries16 = 0xFFFF;

void put16(std::string& out, std::uint64_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint64_t v) {
    put16(out, v & 0xFFFF);
    put16(out, (v >> 16) & 0xFFFF);
}
void put64(std::string& out, std::uint64_t v) {
    put32(out, v & 0xFFFFFFFFu);
    put32(out, v >> 32);
}
std::uint32_t get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// minizip 1.1 writes the zip64 end record and locator only for a central directory that
// starts past 4 GiB; with 65,535 entries or more it leaves the 16-bit count of the end record
// at its maximum and nothing else, which readers take for that many entries. The archive's
// tail is then rewritten as zip64 end record, locator and end record with the real count.
bool addZip64EndRecords(const fs::path& out, std::uint64_t entries, std::string& error) {
    if (entries < kMaxEntries16)
        return true;
    _Util::FilePtr file(platform::openFile(widePath(out), "r+b"));
    const std::uint64_t size = file ? platform::streamSize(file.get()).value_or(0) : 0;
    unsigned char tail[kEndSize + kEnd64LocatorSize];
    if (size < sizeof tail || !platform::seekStream(file.get(), size - sizeof tail) ||
        std::fread(tail, 1, sizeof tail, file.get()) != sizeof tail) {
        error = "cannot read the end of " + out.string();
        return false;
    }
    const unsigned char* end = tail + kEnd64LocatorSize;
    if (get32(end) != kEndSignature) {
        error = "no end record at the end of " + out.string();
        return false;
    }
    if (get32(tail) == kEnd64LocatorSignature)
        return true;  // written by minizip already
    const std::uint64_t endOffset = size - kEndSize;
    const std::uint64_t cdSize = get32(end + 12);
    const std::uint64_t cdOffset = get32(end + 16);
    std::string records;
    put32(records, kEnd64Signature);
    put64(records, kEnd64RemainingSize);
    put16(records, (kMadeByUnix << 8) | kZip64Version);
    put16(records, kZip64Version);
    put32(records, 0);  // this disk
    put32(records, 0);  // the disk of the central directory
    put64(records, entries);
    put64(records, entries);
    put64(records, cdSize);
    put64(records, cdOffset);
    put32(records, kEnd64LocatorSignature);
    put32(records, 0);
    put64(records, endOffset);  // where the zip64 end record now starts
    put32(records, 1);          // disks
    put32(records, kEndSignature);
    put16(records, 0);
    put16(records, 0);
    put16(records, kMaxEntries16);
    put16(records, kMaxEntries16);
    put32(records, cdSize);
    put32(records, cdOffset);
    put16(records, 0);  // no comment
    if (!platform::seekStream(file.get(), endOffset) ||
        std::fwrite(records.data(), 1, records.size(), file.get()) != records.size() ||
        !file.close()) {
        error = "cannot write the zip64 end records of " + out.string();
        return false;
    }
    return true;
}

}  // namespace

bool writeZipPackage(const fs::path& sourceDir, const fs::path& out, ZipAttributes attributes,
                     int level, ZipStats& stats, std::string& error, unsigned threads,
                     Launcher::FileIndex* fileIndex) {
    stats = ZipStats();
    std::map<std::string, SourceEntry> entries;
    if (!scanSource(sourceDir, entries, error))
        return false;
    if (entries.empty()) {
        // The launcher refuses an archive without entries.
        error = "nothing to package in " + sourceDir.string();
        return false;
    }
    for (const auto& [name, entry] : entries) {
        if (attributes == ZipAttributes::dos && entry.type == EntryType::link) {
            error = "MS-DOS attributes cannot record the symbolic link " + entry.full.string();
            return false;
        }
    }
    zlib_filefunc64_def functions;
    Launcher::fillWidePathFileFunctions(&functions);
    const std::wstring target = widePath(out);
    ZipOwner zip(zipOpen2_64(target.c_str(), APPEND_STATUS_CREATE, nullptr, &functions));
    if (!zip) {
        error = "cannot create " + out.string();
        return false;
    }
    ArchiveWriter writer(zip.get(), attributes);
    // Sizes first: the files with content are deflated ahead.
    std::vector<std::uint64_t> sizes;
    sizes.reserve(entries.size());
    for (const auto& [name, entry] : entries) {
        std::error_code ec;
        sizes.push_back(entry.type == EntryType::file ? fs::file_size(entry.full, ec) : 0);
        if (ec) {
            error = "cannot read " + entry.full.string() + ": " + ec.message();
            return false;
        }
    }
    // The batches: runs of neighbouring files with content, in path order.
    std::vector<std::unique_ptr<DeflatePool::Job>> batches;
    std::size_t index = 0;
    for (const auto& [name, entry] : entries) {
        if (sizes[index] > 0) {
            if (batches.empty() || batches.back()->items.size() >= kBatchFiles ||
                batches.back()->weight >= kBatchBytes)
                batches.push_back(std::make_unique<DeflatePool::Job>());
            DeflatePool::Item& item = batches.back()->items.emplace_back();
            item.entry = &entry;
            item.size = sizes[index];
            item.spillPath = out.string() + ".deflate" + std::to_string(index);
            batches.back()->weight += DeflatePool::weight(sizes[index]);
        }
        ++index;
    }
    DeflatePool pool(level, fileIndex != nullptr, packageThreads(threads));
    std::vector<PackagedFile> files;  // for the index: the file entries in archive order
    const std::string emptySha256 =
        fileIndex ? Launcher::CDigest(Launcher::DigestKind::sha256).hex() : std::string();
    std::size_t fed = 0;
    std::unique_ptr<DeflatePool::Job> job;
    std::size_t taken = 0;  // items of `job` written
    index = 0;
    for (const auto& [name, entry] : entries) {
        for (; fed < batches.size() && pool.roomFor(batches[fed]->weight); ++fed)
            pool.push(std::move(batches[fed]));
        const Deflated* deflated = nullptr;
        if (sizes[index] > 0) {
            if (!job || taken == job->items.size()) {
                job = pool.take();
                taken = 0;
            }
            const DeflatePool::Item& item = job->items[taken++];
            if (!item.result.error.empty()) {
                error = item.result.error;
                return false;
            }
            deflated = &item.result;
        }
        if (!writer.add(name, entry, deflated, level, stats, error))
            return false;
        if (fileIndex && entry.type == EntryType::file)
            files.push_back({name, deflated ? deflated->sha256 : emptySha256});
        ++index;
    }
    if (!zip.close()) {
        error = "cannot finish " + out.string();
        return false;
    }
    return addZip64EndRecords(out, entries.size(), error) &&
           (!fileIndex || indexPackage(out, files, *fileIndex, error));
}

}  // namespace tools
