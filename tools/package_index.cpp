/*
 * Turns a freshly written zip package into a file index by walking two ordered sequences side by
 * side: the archive's central-directory records and the caller's list of packaged files. Each
 * matching record becomes an index entry, which takes its hash from the list and its data position
 * from the local header in the zip itself. Both sequences must be in the same order, since the
 * walk never goes back.
 */
#include "tools/package_index.h"

#include <cstdint>
#include <cstdio>

#include "apply/zip_archive.h"
#include "platform/files.h"
#include "tools/release_publisher.h"
#include "util/owner.h"

namespace tools {

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kNameLengthAt = 26;
constexpr std::size_t kExtraLengthAt = 28;
// Local headers are read through a window of this many bytes: the headers of neighbouring
// small entries share one read.
constexpr std::size_t kHeaderWindow = 64 * 1024;

// Assembled byte by byte, so the little-endian fields read the same on any host and at any
// alignment.
std::uint32_t get16(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
}
std::uint32_t get32(const unsigned char* p) {
    return get16(p) | (get16(p + 2) << 16);
}

// The local headers of one archive, read in increasing offsets.
class LocalHeaders {
public:
    explicit LocalHeaders(std::FILE* file) : file_(file), window_(kHeaderWindow) {}

    // Where the data of the entry whose local header is at `offset` begins; false when no
    // local header is there.
    bool dataOffset(std::uint64_t offset, std::uint64_t& data) {
        // The whole fixed header must lie in the window: with 65536 bytes read from 0, a header at
        // 65510 would end at 65540, so the window is refilled from 65510.
        if (offset < start_ || offset + kLocalHeaderSize > start_ + length_) {
            if (!platform::seekStream(file_, offset))
                return false;
            start_ = offset;
            length_ = std::fread(window_.data(), 1, window_.size(), file_);
            if (length_ < kLocalHeaderSize)
                return false;
        }
        const unsigned char* header = window_.data() + (offset - start_);
        if (get32(header) != kLocalHeaderSignature)
            return false;
        // The lengths come from the local header because its extra field may differ from the
        // central directory's. A header at 1000 with an 8-byte name and 4 extra bytes puts the
        // data at 1042.
        data = offset + kLocalHeaderSize + get16(header + kNameLengthAt) +
               get16(header + kExtraLengthAt);
        return true;
    }

private:
    std::FILE* file_;
    std::vector<unsigned char> window_;
    std::uint64_t start_ = 0;
    std::size_t length_ = 0;
};

}  // namespace

bool indexPackage(const std::filesystem::path& zip, const std::vector<PackagedFile>& files,
                  Launcher::FileIndex& out, std::string& error) {
    // On failure the entries gathered so far stay in the index, so it is complete only when true
    // is returned.
    out.files.clear();
    out.files.reserve(files.size());
    const std::wstring path = widePath(zip);
    Launcher::ZipArchive archive;
    _Util::FilePtr file(platform::openFile(path, "rb"));
    if (!file || archive.open(path) != Launcher::kZipOk) {
        error = "cannot read back " + zip.string();
        return false;
    }
    LocalHeaders headers(file.get());
    std::size_t next = 0;
    int r = archive.first();
    for (; r == Launcher::kZipOk && next < files.size(); r = archive.next()) {
        const Launcher::ZipEntryInfo& record = archive.current();
        // A listed file that is out of order is passed over here too, and ends up reported as
        // having no record.
        if (record.name != files[next].name)
            continue;  // a directory or a link
        Launcher::FileIndexEntry entry = Launcher::indexEntryOf(record);
        entry.sha256 = files[next].sha256;
        if (!headers.dataOffset(record.localHeaderOffset, entry.data)) {
            error = "no local header of " + record.name + " in " + zip.string();
            return false;
        }
        out.files.push_back(std::move(entry));
        ++next;
    }
    if (next < files.size()) {
        error = (r == Launcher::kZipOk || r == Launcher::kZipEndOfList
                     ? "no record of " + files[next].name
                     : std::string("a broken record")) +
                " in " + zip.string();
        return false;
    }
    return true;
}

}  // namespace tools
