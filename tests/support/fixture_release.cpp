/*
 * Produces what a release on the CDN consists of, from file trees held in memory. A FileTree goes
 * to disk through writeTree and comes back as the bytes of a zip package or a patch, with a
 * scratch directory for each call. A package's bytes can then be given to fileIndexOf, and any of
 * these results to ManifestItem::of, which records size and digest. Manifest::json finally writes
 * the items as the update manifest. Failures of the zip reader, the patch builder or OpenSSL are
 * thrown, so they end the test where they occur.
 */
#include "tests/support/fixture_release.h"

#include <openssl/evp.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <stdexcept>
#include <vector>

#include "tests/support/apply_fixtures.h"
#include "tests/support/temp_dir.h"
#include "update/file_index.h"
#include "util/hex.h"

namespace testsupport {
namespace fs = std::filesystem;

void writeTree(const fs::path& root, const FileTree& tree) {
    // The root is made even for an empty tree, so patchPackage can pass the builder an existing
    // directory for either side.
    fs::create_directories(root);
    for (const auto& [rel, content] : tree) {
        const fs::path file = root / rel;
        fs::create_directories(file.parent_path());
        writeFile(file, content);
    }
}

FileTree readTree(const fs::path& root) {
    FileTree out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_regular_file follows links, so a link to a file has to be excluded separately.
        if (it->is_regular_file() && !it->is_symlink())
            out[it->path().lexically_relative(root).generic_string()] = readFile(it->path());
    }
    return out;
}

std::string zipPackage(const FileTree& tree) {
    TempDir scratch;
    std::vector<ZipEntrySpec> entries;
    // The map yields its paths in sorted order, so equal trees give equal entry order. No
    // directory entries are written; folders appear only within file names.
    for (const auto& [rel, content] : tree)
        entries.push_back(unixFile(rel, content));
    const fs::path zip = scratch.path() / "package.zip";
    writeZip(zip, entries);
    return readFile(zip);
}

std::string fileIndexOf(const std::string& zipBytes) {
    TempDir scratch;
    const fs::path zip = scratch.path() / "package.zip";
    writeFile(zip, zipBytes);
    Launcher::ZipArchive archive;
    if (archive.open(zip.wstring()) != Launcher::kZipOk)
        throw std::runtime_error("no zip");
    Launcher::FileIndex index;
    for (int at = archive.first(); at == Launcher::kZipOk; at = archive.next()) {
        const Launcher::ZipEntryInfo& record = archive.current();
        // The upper attribute bits hold a file type only when the entry was made on Unix. The mask
        // keeps the type: 0100644 gives 0100000, a regular file, and 0120777 gives 0120000, a
        // link.
        const bool unix = (record.versionMadeBy >> 8) == 3;
        const unsigned type = (record.externalAttributes >> 16) & 0170000u;
        if (record.name.empty() || record.name.back() == '/' || (unix && type == 0120000u))
            continue;
        Launcher::FileIndexEntry entry = Launcher::indexEntryOf(record);
        const auto* header = reinterpret_cast<const unsigned char*>(zipBytes.data()) + entry.offset;
        // The data follows the local header: 30 fixed bytes, then the name and the extra field,
        // whose little-endian lengths stand at 26 and 28. A name of 5 and an extra field of 20 put
        // it 55 bytes after entry.offset. The lengths are read from the local header because the
        // central directory's extra field may differ in size.
        entry.data =
            entry.offset + 30 + (header[26] | header[27] << 8) + (header[28] | header[29] << 8);
        std::string content;
        int code = 0;
        const Launcher::RESULT_CODE r =
            archive.read(record, code,
                         [&content](const char* data, std::size_t size) {
                             content.append(data, size);
                             return Launcher::SUCCESS;
                         },
                         {}, {});
        if (r != Launcher::SUCCESS)
            throw std::runtime_error("unreadable entry " + record.name);
        entry.sha256 = sha256Hex(content);
        index.files.push_back(std::move(entry));
    }
    return Launcher::writeFileIndex(index);
}

std::string patchPackage(const FileTree& from, const FileTree& to) {
    TempDir scratch;
    writeTree(scratch.path() / "old", from);
    writeTree(scratch.path() / "new", to);
    const fs::path out = scratch.path() / "patch.rtp";
    // The builder runs at the default level declared with runPatchBuilder. A result of -1, when it
    // did not start, throws here as well.
    if (runPatchBuilder(scratch.path() / "old", scratch.path() / "new", out) != 0)
        throw std::runtime_error("patch builder failed");
    return readFile(out);
}

namespace {
std::string digestHex(const std::string& bytes, const EVP_MD* md) {
    // The buffer fits OpenSSL's largest digest, and size reports how much was used: 32 bytes for
    // SHA-256, 20 for SHA-1 and 16 for MD5, each byte giving two digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, md, nullptr) != 1)
        throw std::runtime_error("digest failed");
    return _Util::hexLower(digest, size);
}

// Writes one item as an object, with the index nested inside it. The inner call passes no index,
// so the nesting ends after one level.
void writeItem(rapidjson::Writer<rapidjson::StringBuffer>& w, const ManifestItem& item,
               const ManifestItem* index = nullptr) {
    w.StartObject();
    if (index) {
        w.Key("index");
        writeItem(w, *index);
    }
    w.Key("file");
    w.String(item.file.c_str());
    // A size of 0 is written as a real size; a negative one leaves the key out.
    if (item.size >= 0) {
        w.Key("size");
        w.Int64(item.size);
    }
    if (!item.type.empty()) {
        w.Key("type");
        w.String(item.type.c_str());
    }
    if (!item.checksum.empty()) {
        w.Key("checksum");
        w.String(item.checksum.c_str());
    }
    w.EndObject();
}
}  // namespace

std::string sha256Hex(const std::string& bytes) {
    return digestHex(bytes, EVP_sha256());
}
std::string sha1Hex(const std::string& bytes) {
    return digestHex(bytes, EVP_sha1());
}
std::string md5Hex(const std::string& bytes) {
    return digestHex(bytes, EVP_md5());
}

ManifestItem ManifestItem::of(const std::string& file, const std::string& bytes,
                              const std::string& type, bool withChecksum) {
    ManifestItem item;
    item.file = file;
    item.size = static_cast<std::int64_t>(bytes.size());
    item.type = type;
    // Without a checksum the field stays empty, and writeItem then omits the key.
    if (withChecksum)
        item.checksum = sha256Hex(bytes);
    return item;
}

std::string Manifest::json() const {
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    w.StartObject();
    w.Key("update");
    w.StartObject();
    w.Key("name");
    w.String(name.c_str());
    w.Key("version");
    w.String(version.c_str());
    w.Key("path");
    w.String(path.c_str());
    if (full) {
        w.Key("full");
        // The index is written only inside the full item, so fullIndex has no effect when full is
        // unset.
        writeItem(w, *full, fullIndex ? &*fullIndex : nullptr);
    }
    // An empty map leaves "from" out entirely instead of writing an empty object.
    if (!from.empty()) {
        w.Key("from");
        w.StartObject();
        for (const auto& [source, item] : from) {
            w.Key(source.c_str());
            writeItem(w, item);
        }
        w.EndObject();
    }
    w.EndObject();
    w.EndObject();
    return buf.GetString();
}

}  // namespace testsupport
