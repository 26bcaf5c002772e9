#pragma once
// File access of the library: UTF-8 and wide paths, C streams with 64-bit positions, and the
// mapping of write errors to library codes.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "expapply/expapply.h"
#include "util/owner.h"

namespace expapply {

namespace fs = std::filesystem;

fs::path pathFromUtf8(const std::string& text);
fs::path pathFromWide(const wchar_t* text);

// fopen on a path; null on failure (errno set). On Windows a file that another program holds
// open for a moment (a virus scanner, a backup) is waited for: up to 3.55 s for a sharing or
// lock violation, 0.35 s for access denied (also the lasting answer for a program in use).
std::FILE* openFile(const fs::path& path, const char* mode);
// fs::rename and fs::remove with the same waiting.
void renameWaiting(const fs::path& from, const fs::path& to, std::error_code& ec);
bool removeWaiting(const fs::path& path, std::error_code& ec);
bool seekTo(std::FILE* f, std::uint64_t offset);
// Reads exactly `size` bytes; false on a short read.
bool readExact(std::FILE* f, void* data, std::size_t size);

// The library code for the errno of a failed write (disk full or a plain write failure).
ExaPatchCode writeFailureCode(int error);

// A new file created next to `path` under a name no other file has; removed again by the
// destructor unless commit() moved it into place.
class TempFile {
public:
    explicit TempFile(const fs::path& target);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool opened() const { return static_cast<bool>(file_); }
    // Writes everything; on failure the code says why.
    ExaPatchCode write(const void* data, std::size_t size);
    // Closes the file (reporting delayed write errors), gives it `perms`, then renames it
    // onto the target; a target in use is moved aside to a ".delete" name for that.
    ExaPatchCode commit(fs::perms perms);

private:
    fs::path target_;
    fs::path temp_;
    _Util::FilePtr file_;
    bool committed_ = false;
};

}  // namespace expapply
