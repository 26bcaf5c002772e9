// Full packages: a component's tree as a deflated zip archive with the attributes the
// launcher's extraction reads (Unix modes or MS-DOS bits) and local modification times.
#include <minizip/zip.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

#include "apply/entry_names.h"
#include "apply/unzip.h"
#include "platform/files.h"
#include "tools/release_publisher.h"
#include "tools/tree_scan.h"
#include "util/owner.h"

namespace tools {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBlock = 1 << 20;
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

// The entry's modification time as the local broken-down time the extraction sets back.
tm_zip zipTime(const fs::path& path, EntryType type) {
    std::time_t t = std::time(nullptr);
    std::error_code ec;
    if (type != EntryType::link) {
        const auto written = fs::last_write_time(path, ec);
        if (!ec)
            t = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
    }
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

class ArchiveWriter {
public:
    ArchiveWriter(zipFile zip, ZipAttributes attributes, int level)
        : zip_(zip), attributes_(attributes), level_(level) {}

    bool add(const std::string& name, const SourceEntry& entry, ZipStats& stats,
             std::string& error) {
        std::string content;  // a link's target text
        std::uint64_t size = 0;
        std::error_code ec;
        if (entry.type == EntryType::link) {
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
        } else if (entry.type == EntryType::file) {
            size = fs::file_size(entry.full, ec);
            if (ec) {
                error = "cannot read " + entry.full.string() + ": " + ec.message();
                return false;
            }
        }
        zip_fileinfo info{};
        info.tmz_date = zipTime(entry.full, entry.type);
        info.external_fa = externalAttributes(entry, attributes_);
        const std::string entryName = entry.type == EntryType::directory ? name + "/" : name;
        const bool deflate = entry.type == EntryType::file && size > 0;
        const unsigned host = attributes_ == ZipAttributes::dos ? kMadeByDos : kMadeByUnix;
        const int opened = zipOpenNewFileInZip4_64(
            zip_, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
            deflate ? Z_DEFLATED : 0, deflate ? level_ : 0, 0, -MAX_WBITS, DEF_MEM_LEVEL,
            Z_DEFAULT_STRATEGY, nullptr, 0, (host << 8) | kZipVersion,
            isAscii(entryName) ? 0 : kFlagUtf8, size >= kZip64Threshold ? 1 : 0);
        if (opened != ZIP_OK) {
            error = "cannot add " + entryName + " to the package (" + std::to_string(opened) + ")";
            return false;
        }
        bool ok = true;
        if (entry.type == EntryType::link)
            ok = write(content.data(), content.size(), entryName, error);
        else if (entry.type == EntryType::file)
            ok = copyFile(entry.full, entryName, error);
        const int closed = zipCloseFileInZip(zip_);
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
    bool write(const char* data, std::size_t size, const std::string& name, std::string& error) {
        if (size == 0)
            return true;
        if (zipWriteInFileInZip(zip_, data, static_cast<unsigned>(size)) != ZIP_OK) {
            error = "cannot write " + name + " to the package";
            return false;
        }
        return true;
    }

    bool copyFile(const fs::path& path, const std::string& name, std::string& error) {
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
    int level_;
    std::vector<char> buffer_;
};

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
                     int level, ZipStats& stats, std::string& error) {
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
    ArchiveWriter writer(zip.get(), attributes, level);
    for (const auto& [name, entry] : entries)
        if (!writer.add(name, entry, stats, error))
            return false;
    if (!zip.close()) {
        error = "cannot finish " + out.string();
        return false;
    }
    return addZip64EndRecords(out, entries.size(), error);
}

}  // namespace tools
