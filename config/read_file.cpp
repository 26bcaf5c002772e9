/*
 * Reads a whole file into a string in fixed chunks, leaving the output empty on every failure.
 */
#include <cstdio>

#include "config/file_io.h"
#include "core/log.h"
#include "platform/files.h"
#include "util/owner.h"

namespace Launcher {
namespace {
constexpr std::size_t kReadChunkBytes = 16 * 1024;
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
        // out.size() never exceeds maxBytes, so the subtraction cannot wrap. With a limit of
        // 20000, 3616 bytes may follow the first 16384.
        if (n > maxBytes - out.size()) {
            logMessage("file too large to read (more than %zu bytes)", maxBytes);
            out.clear();
            return false;
        }
        out.append(chunk, n);
        if (n < sizeof chunk)
            break;
    }
    // A short read means end of file or an error; only ferror tells them apart.
    if (std::ferror(file.get())) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace Launcher
