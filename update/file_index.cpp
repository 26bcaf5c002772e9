#include "update/file_index.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "apply/entry_names.h"
#include "config/json_parse.h"

namespace Launcher {

namespace {

constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

bool readUint(const rapidjson::Value& file, const char* name, std::uint64_t max,
              std::uint64_t& out) {
    const auto member = file.FindMember(name);
    if (member == file.MemberEnd() || !member->value.IsUint64())
        return false;
    out = member->value.GetUint64();
    return out <= max;
}

template <class T>
bool readField(const rapidjson::Value& file, const char* name, T& out) {
    std::uint64_t value = 0;
    if (!readUint(file, name, static_cast<std::uint64_t>(static_cast<T>(~T{0})), value))
        return false;
    out = static_cast<T>(value);
    return true;
}

bool isSha256(const std::string& hex) {
    if (hex.size() != 64)
        return false;
    for (char c : hex) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

bool readEntry(const rapidjson::Value& file, std::uint64_t packageSize, FileIndexEntry& out) {
    if (!file.IsObject())
        return false;
    const auto path = file.FindMember("path");
    const auto sha = file.FindMember("sha256");
    if (path == file.MemberEnd() || !path->value.IsString() || sha == file.MemberEnd() ||
        !sha->value.IsString())
        return false;
    out.path.assign(path->value.GetString(), path->value.GetStringLength());
    out.sha256.assign(sha->value.GetString(), sha->value.GetStringLength());
    if (out.path.size() > kMaxEntryName || out.path.find('\0') != std::string::npos ||
        refusedEntryName(out.path) || namesDestination(out.path) || !isSha256(out.sha256))
        return false;
    const std::uint64_t any = ~std::uint64_t{0};
    if (!readUint(file, "size", any, out.size) || !readUint(file, "offset", any, out.offset) ||
        !readUint(file, "data", any, out.data) || !readUint(file, "csize", any, out.csize) ||
        !readField(file, "method", out.method) || !readField(file, "crc", out.crc) ||
        !readField(file, "time", out.time) || !readField(file, "attr", out.attr) ||
        !readField(file, "made", out.made))
        return false;
    if (out.method != kStored && out.method != kDeflated)
        return false;
    if (out.method == kStored && out.csize != out.size)
        return false;
    // The header, its name and the data follow one another inside the package.
    if (out.offset > any - kLocalHeaderSize || out.data < out.offset + kLocalHeaderSize ||
        out.csize > any - out.data)
        return false;
    return packageSize == 0 || out.end() <= packageSize;
}

}  // namespace

RESULT_CODE parseFileIndex(const char* text, std::size_t size, std::uint64_t packageSize,
                           FileIndex& out) {
    out.files.clear();
    rapidjson::Document doc;
    if (!text || !parseJson(doc, text, size))
        return FAIL_TO_PARSE_JSON;
    if (!doc.IsObject())
        return INVALID_FORMAT;
    const auto format = doc.FindMember("file_index");
    const auto files = doc.FindMember("files");
    if (format == doc.MemberEnd() || !format->value.IsInt() ||
        format->value.GetInt() != kFileIndexFormat || files == doc.MemberEnd() ||
        !files->value.IsArray() || files->value.Size() > kMaxFileIndexEntries)
        return INVALID_FORMAT;
    out.files.reserve(files->value.Size());
    for (const rapidjson::Value& file : files->value.GetArray()) {
        FileIndexEntry entry;
        if (!readEntry(file, packageSize, entry)) {
            out.files.clear();
            return INVALID_FORMAT;
        }
        out.files.push_back(std::move(entry));
    }
    return SUCCESS;
}

std::string writeFileIndex(const FileIndex& index) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("file_index");
    writer.Int(kFileIndexFormat);
    writer.Key("files");
    writer.StartArray();
    const auto text = [&writer](const char* key, const std::string& value) {
        writer.Key(key);
        writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    };
    const auto number = [&writer](const char* key, std::uint64_t value) {
        writer.Key(key);
        writer.Uint64(value);
    };
    for (const FileIndexEntry& e : index.files) {
        writer.StartObject();
        text("path", e.path);
        number("size", e.size);
        text("sha256", e.sha256);
        number("offset", e.offset);
        number("data", e.data);
        number("csize", e.csize);
        number("method", e.method);
        number("crc", e.crc);
        number("time", e.time);
        number("attr", e.attr);
        number("made", e.made);
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

ZipEntryInfo zipEntryOf(const FileIndexEntry& entry) {
    ZipEntryInfo info;
    info.name = entry.path;
    info.compressedSize = entry.csize;
    info.uncompressedSize = entry.size;
    info.localHeaderOffset = entry.offset;
    info.crc = entry.crc;
    info.externalAttributes = entry.attr;
    info.versionMadeBy = entry.made;
    info.method = entry.method;
    info.dosDate = static_cast<std::uint16_t>(entry.time >> 16);
    info.dosTime = static_cast<std::uint16_t>(entry.time & 0xffffu);
    return info;
}

FileIndexEntry indexEntryOf(const ZipEntryInfo& record) {
    FileIndexEntry entry;
    entry.path = record.name;
    entry.size = record.uncompressedSize;
    entry.offset = record.localHeaderOffset;
    entry.csize = record.compressedSize;
    entry.method = record.method;
    entry.crc = record.crc;
    entry.time = (static_cast<std::uint32_t>(record.dosDate) << 16) | record.dosTime;
    entry.attr = record.externalAttributes;
    entry.made = record.versionMadeBy;
    return entry;
}

}  // namespace Launcher
