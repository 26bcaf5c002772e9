/*
 * Makes the inputs of package tests and reads back their results. The entry builders fill
 * ZipEntrySpec values, writeZip turns a list of them into an archive with one fixed date, and
 * fixtureEntryTime gives that date as a time stamp, so the two must change together. Queued
 * telemetry is drained into parsed QueuedEvent values, which the lookups then read without
 * touching the queue. A patch file is decoded, edited and encoded again in place, with its
 * offsets, size and hash derived anew.
 */
#include "tests/support/apply_fixtures.h"
#include "events/event_queue.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <stdexcept>

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include "apply/unzip.h"
#include "expapply/build_paths.h"
#include "expapply/sha256.h"
#include "platform/child_process.h"
#include "platform/library.h"
#include "telemetry/log_reporter.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_layout.h"
#include "tools/build_paths.h"
#include "tools/zip_wide_path.h"

namespace testsupport {
namespace fs = std::filesystem;

ZipEntrySpec unixFile(const std::string& name, const std::string& data, unsigned mode) {
    // A Unix mode sits in the upper 16 bits of the external attributes: 0100644 is 0x81A4, so the
    // field becomes 0x81A40000.
    return ZipEntrySpec{name, data, 3, static_cast<std::uint32_t>(mode) << 16, true, 0};
}

ZipEntrySpec unixDirectory(const std::string& name) {
    // The name is used as given. Zip readers, fileIndexOf among them, tell a directory by a
    // trailing slash, so the caller has to include it.
    return ZipEntrySpec{name, "", 3, 040755u << 16, false, 0};
}

ZipEntrySpec unixLink(const std::string& name, const std::string& target) {
    // The link's target is the entry's content. The literal is unsigned because 0120777 shifted by
    // 16 is 0xA1FF0000, more than a 32-bit int holds.
    return ZipEntrySpec{name, target, 3, 0120777u << 16, false, 0};
}

ZipEntrySpec dosEntry(const std::string& name, const std::string& data, std::uint32_t dosBits) {
    // With host 0 the attributes are plain DOS bits, so they stay in the low part, unshifted.
    return ZipEntrySpec{name, data, 0, dosBits, true, 0};
}

std::int64_t fixtureEntryTime() {
    std::tm t{};
    t.tm_year = 2021 - 1900;
    t.tm_mon = 5;
    t.tm_mday = 15;
    t.tm_hour = 10;
    t.tm_min = 20;
    t.tm_sec = 30;
    // -1 lets mktime work out whether daylight saving time applies; a fixed 0 would be an hour off
    // in zones that observe it in June.
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t));
}

void writeZip(const fs::path& path, const std::vector<ZipEntrySpec>& entries) {
    // minizip's own open takes a narrow name; the product's wide open takes any path.
    zlib_filefunc64_def functions;
    Launcher::fillWidePathFileFunctions(&functions);
    const std::wstring wide = path.wstring();
    zipFile zf = zipOpen2_64(wide.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
    if (!zf)
        throw std::runtime_error("zipOpen64 failed");
    for (const ZipEntrySpec& e : entries) {
        zip_fileinfo info{};
        // minizip takes the full year here, while std::tm in fixtureEntryTime counts from 1900.
        // Months start at 0 in both, so 5 is June. Zip times move in two-second steps, which the
        // even 30 survives.
        info.tmz_date.tm_year = 2021;
        info.tmz_date.tm_mon = 5;
        info.tmz_date.tm_mday = 15;
        info.tmz_date.tm_hour = 10;
        info.tmz_date.tm_min = 20;
        info.tmz_date.tm_sec = 30;
        info.external_fa = e.attributes;
        // A raw entry is marked as deflated whatever e.deflate says, and its data goes into the
        // archive byte for byte, so the caller supplies the compressed stream.
        const bool raw = e.declaredSize != 0;
        const int method = raw || e.deflate ? Z_DEFLATED : 0;
        // The high byte names the host system and the low byte the zip version, 2.0. For host 3
        // this gives 3 * 256 + 20 = 788.
        const uLong madeBy = (static_cast<uLong>(e.host) << 8) | 20;
        // Negative window bits select deflate data without a zlib header, as zip requires; the
        // last argument turns on zip64 fields for the entry.
        if (zipOpenNewFileInZip4_64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    method, Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS, 8,
                                    Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, 0, 1) != ZIP_OK)
            throw std::runtime_error("zipOpenNewFileInZip4_64 failed");
        if (!e.data.empty() &&
            zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())) != ZIP_OK)
            throw std::runtime_error("zipWriteInFileInZip failed");
        // For a raw entry minizip cannot know the uncompressed size or the CRC, so both are stated
        // here: the declared size, which need not match the data, and a CRC of 0.
        if (raw)
            zipCloseFileInZipRaw64(zf, e.declaredSize, 0);
        else
            zipCloseFileInZip(zf);
    }
    zipClose(zf, nullptr);
}

bool QueuedEvent::has(const std::string& key) const {
    for (const auto& [k, v] : fields) {
        if (k == key)
            return true;
    }
    return false;
}

// The first field with the key wins. A missing key gives a marker instead of an empty string, so a
// failed comparison shows which key was absent.
std::string QueuedEvent::get(const std::string& key) const {
    for (const auto& [k, v] : fields) {
        if (k == key)
            return v;
    }
    return "<missing " + key + ">";
}

std::vector<std::string> QueuedEvent::keys() const {
    std::vector<std::string> out;
    for (const auto& f : fields)
        out.push_back(f.first);
    return out;
}

std::vector<QueuedEvent> takeQueuedEvents() {
    std::vector<QueuedEvent> out;
    for (const std::string& text : Launcher::EventQueue::instance().takeQueued()) {
        rapidjson::Document doc;
        doc.Parse(text.c_str());
        // Texts that are not JSON objects are dropped, yet they have left the queue all the same.
        if (doc.HasParseError() || !doc.IsObject())
            continue;
        QueuedEvent e;
        if (doc.HasMember("LogClass") && doc["LogClass"].IsString())
            e.logClass = doc["LogClass"].GetString();
        if (doc.HasMember("LogName") && doc["LogName"].IsString())
            e.logName = doc["LogName"].GetString();
        auto fields = doc.FindMember("~");
        if (fields != doc.MemberEnd() && fields->value.IsObject()) {
            for (auto it = fields->value.MemberBegin(); it != fields->value.MemberEnd(); ++it) {
                std::string value;
                if (it->value.IsString()) {
                    value = it->value.GetString();
                } else {
                    // Other values are kept as their JSON text, so the number 5 becomes "5" and
                    // cannot be told from the string "5" afterwards.
                    rapidjson::StringBuffer buf;
                    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
                    it->value.Accept(w);
                    value = buf.GetString();
                }
                e.fields.emplace_back(it->name.GetString(), value);
            }
        }
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<QueuedEvent> eventsNamed(const std::vector<QueuedEvent>& all, const std::string& name) {
    std::vector<QueuedEvent> out;
    for (const auto& e : all) {
        if (e.logName == name)
            out.push_back(e);
    }
    return out;
}

// The match is on any part of the name, so "a.tmp.1" counts too. A missing root throws, because
// the iterator is made without an error code.
bool hasTempLeftovers(const fs::path& root) {
    for (auto& e : fs::recursive_directory_iterator(root)) {
        if (e.path().filename().string().find(".tmp") != std::string::npos)
            return true;
    }
    return false;
}

std::map<std::string, std::string> snapshotTree(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // With the error code, a missing root gives an empty map instead of an exception.
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(root).generic_string();
        // symlink_status describes the link itself; status would follow it and record the target's
        // kind.
        const fs::file_status st = it->symlink_status();
        if (fs::is_symlink(st)) {
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(st)) {
            out[rel] = "<dir>";
        } else {
            std::string content = readFile(it->path());
            // An executable file holding "abc" is recorded as "abc*", so a lost execute bit shows
            // up as a difference in content.
            if (kPermissionBits && (st.permissions() & fs::perms::owner_exec) != fs::perms::none)
                content += "*";
            out[rel] = content;
        }
    }
    return out;
}

std::string randomBytes(std::size_t size, unsigned seed) {
    // The C++ standard fixes the output of mt19937, so a seed gives the same bytes on every
    // platform. The low 8 bits are taken directly because the library's distributions carry no
    // such promise.
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (auto& c : out)
        c = static_cast<char>(gen() & 0xFF);
    return out;
}

// The file consists of a header, the entry table and the payloads. Changing the entries can change
// the table's length, which shifts each payload, so everything behind the header is laid out
// again.
void editPatch(const fs::path& patch,
               const std::function<void(std::vector<expapply::Entry>&)>& edit,
               const PayloadEdit& editPayloads) {
    const std::string bytes = readFile(patch);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    expapply::Header header;
    // The size is tested first because decodeHeader receives only a pointer and cannot check the
    // length itself.
    if (bytes.size() < expapply::kHeaderSize ||
        expapply::decodeHeader(data, header) != expapply::HeaderStatus::ok)
        throw std::runtime_error("not a patch");
    std::vector<expapply::Entry> entries(header.entryCount);
    std::size_t pos = expapply::kHeaderSize;
    for (auto& e : entries) {
        if (!expapply::decodeEntry(data, bytes.size(), &pos, e))
            throw std::runtime_error("bad entry");
    }
    // Starting at the file's end makes the payload part empty when no entry has a payload, and
    // keeps the substr position within range. Offsets of entries without a payload are ignored.
    std::uint64_t payloadStart = bytes.size();
    for (const auto& e : entries) {
        if (e.payloadSize)
            payloadStart = std::min(payloadStart, e.payloadOffset);
    }
    std::string payloads = bytes.substr(static_cast<std::size_t>(payloadStart));
    // This runs before edit, so the callback sees the entries with the offsets they have in the
    // file as read.
    if (editPayloads)
        editPayloads(entries, payloads, payloadStart);
    edit(entries);
    // The table is encoded twice: first to learn its length, then with the final offsets. This
    // relies on an entry's encoded length not depending on its offset.
    std::vector<std::uint8_t> table;
    for (const auto& e : entries)
        expapply::encodeEntry(table, e);
    const std::uint64_t newStart = expapply::kHeaderSize + table.size();
    table.clear();
    for (auto& e : entries) {
        // Offsets set by edit count as positions in the old file. If the payloads move from 200 to
        // 260, an offset of 230 becomes 290.
        if (e.payloadSize)
            e.payloadOffset = e.payloadOffset - payloadStart + newStart;
        expapply::encodeEntry(table, e);
    }
    std::string body(table.begin(), table.end());
    body += payloads;
    header.entryCount = static_cast<std::uint32_t>(entries.size());
    header.fileSize = expapply::kHeaderSize + body.size();
    // The hash covers the table and the payloads but not the header, which holds the hash, so it
    // comes after both are final and before the header is encoded.
    header.bodyHash = expapply::Sha256::of(body.data(), body.size());
    const auto head = expapply::encodeHeader(header);
    writeFile(patch, std::string(head.begin(), head.end()) + body);
}

void installPatchLibrary() {
    // Once per process: the copy may be loaded already, and Windows replaces no loaded library.
    const fs::path installed =
        installTestLayout().launcher / platform::libraryFileName(L"expapply.dll");
    // copy_file without options throws when its target exists, so this test also lets several
    // tests call the function.
    if (!fs::exists(installed))
        fs::copy_file(EXPAPPLY_BUILD_LIBRARY, installed);
}

int runPatchBuilder(const fs::path& oldDir, const fs::path& newDir, const fs::path& out,
                    int level) {
    // Started directly with its argument vector: no shell, so no quoting of the paths.
    std::vector<std::wstring> args;
    // Level 0 leaves the option out; level 3 gives "--level 3" ahead of the three paths.
    if (level != 0)
        args = {L"--level", std::to_wstring(level)};
    args.insert(args.end(), {oldDir.wstring(), newDir.wstring(), out.wstring()});
    platform::ChildProcess builder;
    // A builder that did not start and one whose wait yields no status both give -1, so callers
    // need only compare with 0.
    if (!builder.start(fs::path(PATCH_BUILDER_BUILD_PATH).wstring(), args, {}))
        return -1;
    return builder.wait().value_or(-1);
}

}  // namespace testsupport
