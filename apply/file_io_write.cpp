#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "apply/file_io.h"
#include "apply/file_ops.h"
#include "platform/files.h"
#include "util/owner.h"

namespace Launcher {
namespace {

enum class Outcome { notCreated, incomplete, written };

Outcome writeNewFile(const std::wstring& path, const void* data, std::size_t size) {
    _Util::FilePtr file(platform::openFile(path, "wb"));
    if (!file)
        return Outcome::notCreated;
    bool written = size > 0 && std::fwrite(data, 1, size, file.get()) == size;
    platform::SysError err;
    bool flushed = platform::syncStream(file.get(), err);
    bool closed = file.close();
    return written && flushed && closed ? Outcome::written : Outcome::incomplete;
}

// True when the file at `path` already holds exactly these bytes: rewriting it would cost a
// flush and a rename for nothing, and most runs store what the run before stored.
bool holdsBytes(const wchar_t* path, const void* data, std::size_t size) {
    std::string current;
    return readFileText(path, size, current) && current.size() == size &&
           std::memcmp(current.data(), data, size) == 0;
}

}  // namespace

bool writeFileBytes(const void* data, std::size_t size, const wchar_t* path) {
    if (!data || !path || std::wcslen(path) <= 3)
        return false;
    if (size > 0 && holdsBytes(path, data, size))
        return true;
    std::wstring parent = parentPath(path);
    if (!parent.empty())
        createDirectories(parent.c_str());
    std::wstring temp = makeTempName(path);
    if (temp.empty())
        return false;
    Outcome outcome = writeNewFile(temp, data, size);
    if (outcome == Outcome::notCreated)
        return false;
    // A failed write keeps the old document and leaves nothing behind; an empty document is
    // put in place as asked, but reported as not written.
    if (outcome == Outcome::incomplete && size > 0) {
        removeFile(temp.c_str());
        return false;
    }
    if (replaceFile(temp.c_str(), path) != SUCCESS) {
        removeFile(temp.c_str());
        return false;
    }
    return outcome == Outcome::written;
}

}  // namespace Launcher
