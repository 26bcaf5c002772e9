/*
 * Keeps the record of a component's installed files: the published index as raw bytes, and a
 * tab-separated stamps file with the version, the package's size and checksum, and one line for
 * each listed file. recordInstalledFiles drops the old pair, downloads and parses the new index,
 * stamps the files on disk and writes both. loadInstalledFiles and loadInstalledIndex read them
 * back later. The stamps file marks the pair as usable, so it is written last and removed first.
 */
#include "update/installed_files.h"

#include <charconv>
#include <cstring>

#include "apply/entry_names.h"
#include "apply/file_io.h"
#include "apply/file_ops.h"
#include "config/storage_layout.h"
#include "core/components.h"
#include "core/log.h"
#include "core/strings.h"
#include "platform/files.h"
#include "platform/text.h"
#include "update/checksum.h"
#include "update/component_update.h"
#include "update/file_check.h"

namespace Launcher {

namespace {

// The first line must equal this text exactly, or loadInstalledFiles refuses the file; a change to
// the line layout needs a new text here.
constexpr char kStampsHeader[] = "launcher-file-stamps 1";
// A stamps file lists at most the index's files, each on one short line.
constexpr std::size_t kMaxStampsBytes = kMaxFileIndexBytes;

// A kind without a name gives an empty path instead of a file named by the suffix alone.
std::wstring storageFile(UPDATE kind, const wchar_t* suffix) {
    const char* name = updateKindName(kind);
    if (!name || !*name)
        return std::wstring();
    return std::wstring(storageDir()) + fromUtf8(name) + suffix;
}

// Texts that a line of the stamps file can hold as they are.
bool storableField(const std::string& text) {
    // Tab and newline separate the fields and lines and there is no escaping, so a text holding
    // one would be read back as something else.
    for (char c : text) {
        if (c == '\t' || c == '\n' || c == '\r')
            return false;
    }
    return true;
}

// The whole field has to be the number: "12x", an empty field and a value too large for T all
// fail. An unsigned T also refuses "-1".
template <class T>
bool parseNumber(const char* begin, const char* end, T& out) {
    const auto [at, ec] = std::from_chars(begin, end, out);
    return ec == std::errc() && at == end;
}

// Splits one line at its tabs into exactly `count` fields.
bool splitLine(const char* begin, const char* end, std::size_t count,
               std::pair<const char*, const char*>* fields) {
    // The first count - 1 fields each need a tab behind them, and the last one runs to the end of
    // the line. "10\t5\tbin/a.dat" with a count of 3 gives "10", "5" and "bin/a.dat"; with one tab
    // less it fails.
    for (std::size_t i = 0; i < count; ++i) {
        const char* tab = i + 1 < count ? static_cast<const char*>(std::memchr(
                                              begin, '\t', static_cast<std::size_t>(end - begin)))
                                        : end;
        if (!tab)
            return false;
        fields[i] = {begin, tab};
        begin = tab + 1;
    }
    return true;
}

}  // namespace

std::wstring installedIndexPath(UPDATE kind) {
    return storageFile(kind, L"_files.json");
}

std::wstring installedStampsPath(UPDATE kind) {
    return storageFile(kind, L"_files.stamps");
}

// `dir` must end with a separator, since the path is appended as it is.
std::wstring installedFilePath(const std::wstring& dir, const std::string& indexedPath) {
    return dir + fromUtf8(withPlatformSeparators(indexedPath));
}

// Compares just the first level of the path, and as a whole: with "save" kept, "Save/a.dat" and
// "save" match, while "save2/a.dat" and "bin/save" do not.
bool underKeptEntry(const std::string& indexedPath, std::initializer_list<const wchar_t*> kept) {
    std::size_t end = 0;
    while (end < indexedPath.size() && !isEntrySeparator(indexedPath[end]))
        ++end;
    const std::string_view first(indexedPath.data(), end);
    for (const wchar_t* name : kept) {
        if (platform::asciiEqualsIgnoreCase(first, toUtf8(name)))
            return true;
    }
    return false;
}

// Callers must go by the return value: a single bad line makes the whole file unusable, as a
// partial list would pass for a complete one.
bool loadInstalledFiles(const std::wstring& stampsPath, InstalledFiles& out) {
    out = InstalledFiles{};
    std::string text;
    if (!readFileText(stampsPath.c_str(), kMaxStampsBytes, text))
        return false;
    const char* p = text.data();
    const char* const end = p + text.size();
    // Finds the end of the line at `p` without moving `p`; the caller steps past it once the line
    // is accepted. A last line without its newline counts as cut off and fails.
    auto nextLine = [&](const char*& lineEnd) {
        const char* nl =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!nl)
            return false;
        lineEnd = nl;
        return true;
    };
    const char* lineEnd = nullptr;
    std::pair<const char*, const char*> f[3];
    // Header, version, package.
    if (!nextLine(lineEnd) || std::string_view(p, lineEnd - p) != kStampsHeader)
        return false;
    p = lineEnd + 1;
    if (!nextLine(lineEnd) || !splitLine(p, lineEnd, 2, f) ||
        std::string_view(f[0].first, f[0].second - f[0].first) != "version")
        return false;
    out.version.assign(f[1].first, f[1].second);
    p = lineEnd + 1;
    if (!nextLine(lineEnd) || !splitLine(p, lineEnd, 3, f) ||
        std::string_view(f[0].first, f[0].second - f[0].first) != "package" ||
        !parseNumber(f[1].first, f[1].second, out.packageSize))
        return false;
    out.packageChecksum.assign(f[2].first, f[2].second);
    p = lineEnd + 1;
    while (p < end) {
        // The entry limit is the index's own, so a longer list cannot stem from an accepted index.
        if (!nextLine(lineEnd) || !splitLine(p, lineEnd, 3, f) ||
            out.files.size() >= kMaxFileIndexEntries) {
            out = InstalledFiles{};
            return false;
        }
        FileStampRecord record;
        // A record with an empty path is refused, because it would name the component's folder
        // itself.
        if (!parseNumber(f[0].first, f[0].second, record.size) ||
            !parseNumber(f[1].first, f[1].second, record.modified) || f[2].first == f[2].second) {
            out = InstalledFiles{};
            return false;
        }
        record.path.assign(f[2].first, f[2].second);
        out.files.push_back(std::move(record));
        p = lineEnd + 1;
    }
    return true;
}

// Writes the form that loadInstalledFiles reads: the header line, "version\t1.2",
// "package\t1000\t<checksum>", then lines such as "10\t5\tbin/a.dat". The text is built in full
// before the file is touched, so a field that cannot be stored fails with nothing written.
bool saveInstalledFiles(const std::wstring& stampsPath, const InstalledFiles& files) {
    if (!storableField(files.version) || !storableField(files.packageChecksum))
        return false;
    std::string text;
    text.reserve(64 + files.files.size() * 64);
    text += kStampsHeader;
    text += "\nversion\t" + files.version + "\npackage\t" + std::to_string(files.packageSize) +
            "\t" + files.packageChecksum + "\n";
    for (const FileStampRecord& f : files.files) {
        if (!storableField(f.path))
            return false;
        text += std::to_string(f.size);
        text += '\t';
        text += std::to_string(f.modified);
        text += '\t';
        text += f.path;
        text += '\n';
    }
    return writeFileBytes(text.data(), text.size(), stampsPath.c_str());
}

// FAIL_TO_LOAD means that the file could not be read; other failures come from parsing its text.
RESULT_CODE loadInstalledIndex(UPDATE kind, std::uint64_t packageSize, FileIndex& out) {
    std::string text;
    if (!readFileText(installedIndexPath(kind).c_str(), kMaxFileIndexBytes, text))
        return FAIL_TO_LOAD;
    return parseFileIndex(text.data(), text.size(), packageSize, out);
}

void forgetInstalledFiles(UPDATE kind) {
    const std::wstring stamps = installedStampsPath(kind);
    const std::wstring index = installedIndexPath(kind);
    // The stamps go first: without them the index is never used.
    if (isFile(stamps.c_str()))
        removeFile(stamps.c_str());
    if (isFile(index.c_str()))
        removeFile(index.c_str());
}

RESULT_CODE recordInstalledFiles(UPDATE kind, const CUpdateINFO& remote, RunServices* run) {
    // Done before any check, so each early return below leaves the component without a record
    // rather than with one of the previous version.
    forgetInstalledFiles(kind);
    const CUpdateINFO::Item& item = remote.fullIndex;
    // readItem puts the base path before the file name, so an index object without "file" yields a
    // URL ending in "/". Both cases count as a manifest without an index.
    if (item.url.empty() || item.url.back() == '/')
        return SUCCESS;
    const ExpectedDigest expected = parseChecksum(item.checksum);
    // The manifest's SHA-256 (and through it the manifest's signature) is all that vouches
    // for the index: one without is never used.
    if (expected.kind != DigestKind::sha256) {
        logMessage("file index without SHA-256 : %s", item.url.c_str());
        return INVALID_FILE;
    }
    // A file download like the package's: resumable, its size and checksum checked on each
    // CDN, the size known up front so that no answer can grow past it.
    if (item.size <= 0 || static_cast<std::uint64_t>(item.size) > kMaxFileIndexBytes) {
        logMessage("file index of unusable size %lld : %s", static_cast<long long>(item.size),
                   item.url.c_str());
        return INVALID_FILE;
    }
    const std::wstring name = packageFileName(item.url);
    if (name.empty())
        return INVALID_ITEM;
    const std::wstring fetched = std::wstring(tmpDir()) + name;
    RESULT_CODE r = item.download(fetched, true, run);
    // Holds the index as downloaded. These bytes are what is kept later; the parsed form serves to
    // validate them and to list the paths.
    std::string kept;
    if (r == SUCCESS && !readFileText(fetched.c_str(), kMaxFileIndexBytes, kept))
        r = FAIL_TO_OPEN_FILE;
    removeFile(fetched.c_str());
    // 0 stands for an unknown size, which leaves the entries' positions without an upper bound in
    // the parse.
    const std::uint64_t packageSize =
        remote.full.size > 0 ? static_cast<std::uint64_t>(remote.full.size) : 0;
    FileIndex index;
    if (r == SUCCESS)
        r = parseFileIndex(kept.data(), kept.size(), packageSize, index);
    if (r != SUCCESS) {
        logMessage("no file index kept for %s : %s", updateKindName(kind), ResultCodeName(r));
        return r;
    }
    const std::wstring dir = componentDir(kind);
    InstalledFiles files;
    files.version = remote.version;
    files.packageSize = remote.full.size;
    files.packageChecksum = remote.full.checksum;
    std::vector<std::string> listed;
    listed.reserve(index.files.size());
    for (const FileIndexEntry& entry : index.files) {
        if (!underKeptEntry(entry.path, keptEntriesOf(kind)))
            listed.push_back(entry.path);
    }
    // The stamps describe the files as they are on disk at this moment, so this has to run right
    // after the installation, before anything else changes them.
    files.files = stampsOf(dir, listed);
    // The index goes first: if the run stops between the two writes, there are no stamps and the
    // index is not used. When either write fails, both files are dropped.
    if (!writeFileBytes(kept.data(), kept.size(), installedIndexPath(kind).c_str()) ||
        !saveInstalledFiles(installedStampsPath(kind), files)) {
        forgetInstalledFiles(kind);
        return FAIL_TO_WRITE_FILE;
    }
    logMessage("file index of %s %s kept : %zu files", updateKindName(kind), remote.version.c_str(),
               files.files.size());
    return SUCCESS;
}

}  // namespace Launcher
