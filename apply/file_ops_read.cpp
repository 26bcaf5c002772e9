// Reading wrappers: sizes, whole files and directory listings. None of them reports to the
// file-error sink: a missing file is an ordinary answer here.
#include <cstdio>
#include <limits>

#include "apply/file_io.h"
#include "apply/file_ops.h"
#include "core/log.h"
#include "core/strings.h"
#include "platform/files.h"
#include "platform/path.h"
#include "util/owner.h"

namespace Launcher {
namespace {

constexpr size_t kReadChunkBytes = 64 * 1024;

// Only A to Z are changed: L'D' is 68 - 65 + 97 = 100, L'd'. Other letters compare exactly,
// whatever the locale.
wchar_t asciiLower(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// The extension of a file name: from its last dot on; none for a name whose only dot leads.
std::wstring extensionOf(const std::wstring& name) {
    // "a.tar.gz" gives ".gz", ".config" gives nothing, and "name." gives just ".".
    size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos || dot == 0)
        return std::wstring();
    return name.substr(dot);
}

// An empty prefix matches every text, so an empty extension makes listFilesWithExtension return
// all regular files.
bool startsWithIgnoringAsciiCase(const std::wstring& text, const std::wstring& prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (asciiLower(text[i]) != asciiLower(prefix[i]))
            return false;
    return true;
}

}  // namespace

bool hasExtension(const std::wstring& name, const std::wstring& extension) {
    return startsWithIgnoringAsciiCase(extensionOf(name), extension);
}

std::int64_t fileSize(const wchar_t* path) {
    if (!path)
        return 0;
    // The stream is opened only to prove that the file can be read; the size itself is queried by
    // path.
    _Util::FilePtr file(platform::openFile(path, "rb"));
    if (!file)
        return 0;
    std::optional<std::uint64_t> size = platform::fileSizeOf(path);
    if (!size)
        return 0;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Clamped before the cast, since a larger unsigned value would not fit the signed result and
    // could come out negative.
    return static_cast<std::int64_t>(*size > kMax ? kMax : *size);
}

bool readFileText(const wchar_t* path, std::size_t maxBytes, std::string& out) {
    out.clear();
    if (!path)
        return false;
    _Util::FilePtr file(platform::openFile(path, "rb"));
    if (!file)
        return false;
    char chunk[kReadChunkBytes];
    for (;;) {
        size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
        // out never holds more than maxBytes, so the subtraction cannot wrap. With a limit of
        // 100000, the first full chunk of 65536 leaves 34464, and a second read of 40000 bytes is
        // refused before it is appended.
        if (n > maxBytes - out.size()) {
            logMessage("file too large to read (more than %zu bytes) : %s", maxBytes,
                       toUtf8(path).c_str());
            out.clear();
            return false;
        }
        out.append(chunk, n);
        // A short count means either end of file or a read error; ferror below tells them apart. A
        // file whose size is an exact multiple of the chunk takes one more read, which returns 0.
        if (n < sizeof chunk)
            break;
    }
    if (std::ferror(file.get())) {
        out.clear();
        return false;
    }
    return true;
}

// An empty file and a failed read both give an empty vector; a caller that must tell them apart
// needs readFileText. The bytes are copied once, so text and vector exist together for a moment.
std::vector<char> readFileBytes(const wchar_t* path) {
    std::string text;
    if (!readFileText(path, kMaxReadFileBytes, text))
        return {};
    return std::vector<char>(text.begin(), text.end());
}

std::vector<std::wstring> listFilesWithExtension(const wchar_t* dir, const char* extension) {
    std::vector<std::wstring> files;
    if (!dir || !*dir)
        return files;
    std::vector<platform::DirEntry> entries;
    platform::SysError err;
    if (!platform::listDirectory(dir, entries, err))
        return files;
    const std::wstring wanted = fromUtf8(extension);
    std::wstring base = dir;
    if (!platform::isPathSeparator(base.back()))
        base += platform::kPathSeparator;
    for (const platform::DirEntry& entry : entries) {
        if (entry.kind != platform::EntryKind::file)
            continue;
        if (hasExtension(entry.name, wanted))
            files.push_back(base + entry.name);
    }
    return files;
}

}  // namespace Launcher
