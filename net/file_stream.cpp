#include "net/file_stream.h"

#include <cstdio>

namespace Launcher {

std::int64_t streamLength(std::FILE* file) {
    if (!file)
        return -1;
    long position = std::ftell(file);
    if (position < 0 || std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    long end = std::ftell(file);
    if (std::fseek(file, position, SEEK_SET) != 0)
        return -1;
    return end;
}

bool truncateStream(_Util::FilePtr& file) {
    if (!file)
        return false;
    // Reopening the same file for writing empties it ("w" truncates); the stream object
    // stays the caller's.
    std::FILE* reopened = std::freopen(nullptr, "wb", file.get());
    if (!reopened) {
        // freopen has closed the stream already.
        file.detach();
        return false;
    }
    if (reopened != file.get()) {
        file.detach();
        file.reset(reopened);
    }
    return true;
}

}  // namespace Launcher
