#include "tools/zip_wide_path.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/files.h"

namespace Launcher {
namespace {

// The archive's last bytes stay in memory up to this size: minizip goes back to each entry's
// local header to fill in its sizes and CRC, and with the header still in memory neither that
// seek nor the one forward again costs a system call (with stdio, each flushed the buffer).
constexpr std::size_t kTailBytes = 4u << 20;

struct ArchiveFile {
    std::FILE* file = nullptr;
    std::vector<char> tail;       // the bytes from tailStart on, not yet in the file
    std::uint64_t tailStart = 0;  // the file holds what lies before, and stands there
    std::uint64_t pos = 0;        // minizip's position
    bool failed = false;

    std::uint64_t end() const { return tailStart + tail.size(); }

    bool flush() {
        if (!tail.empty() && std::fwrite(tail.data(), 1, tail.size(), file) != tail.size())
            failed = true;
        tailStart += tail.size();
        tail.clear();
        return !failed;
    }

    // Writes at pos, which lies at or before the end.
    bool write(const char* data, std::size_t size) {
        if (pos < tailStart) {
            // Further back than the tail reaches: in place, then back to the end.
            const std::uint64_t newEnd = std::max(end(), pos + size);
            if (!flush() || !platform::seekStream(file, pos) ||
                std::fwrite(data, 1, size, file) != size || !platform::seekStream(file, newEnd))
                return !(failed = true);
            tailStart = newEnd;
            pos += size;
            return true;
        }
        const std::size_t offset = static_cast<std::size_t>(pos - tailStart);
        // Over what the tail holds already (minizip's return to a header), then appended.
        const std::size_t over = std::min(size, tail.size() - offset);
        if (over > 0)
            std::memcpy(tail.data() + offset, data, over);
        data += over;
        size -= over;
        pos += over;
        if (size == 0)
            return true;
        if (tail.size() + size > kTailBytes && !flush())
            return false;
        if (size >= kTailBytes) {
            if (std::fwrite(data, 1, size, file) != size)
                return !(failed = true);
            tailStart += size;
        } else {
            tail.insert(tail.end(), data, data + size);
        }
        pos += size;
        return true;
    }
};

voidpf ZCALLBACK openWidePath(voidpf, const void* filename, int mode) {
    if (!filename)
        return nullptr;
    const char* how = nullptr;
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ)
        how = "rb";
    else if (mode & ZLIB_FILEFUNC_MODE_EXISTING)
        how = "r+b";
    else if (mode & ZLIB_FILEFUNC_MODE_CREATE)
        how = "wb";
    if (!how)
        return nullptr;
    auto* archive = new (std::nothrow) ArchiveFile;
    if (!archive)
        return nullptr;
    archive->file = platform::openFile(static_cast<const wchar_t*>(filename), how);
    if (!archive->file) {
        delete archive;
        return nullptr;
    }
    if (mode & ZLIB_FILEFUNC_MODE_EXISTING) {
        // Appending starts at the end, as stdio's would.
        archive->tailStart = archive->pos = platform::streamSize(archive->file).value_or(0);
        platform::seekStream(archive->file, archive->tailStart);
    }
    return archive;
}

ArchiveFile& archiveOf(voidpf stream) {
    return *static_cast<ArchiveFile*>(stream);
}

uLong ZCALLBACK readArchive(voidpf, voidpf stream, void* buf, uLong size) {
    ArchiveFile& a = archiveOf(stream);
    if (!a.flush() || !platform::seekStream(a.file, a.pos))
        return 0;
    const std::size_t n = std::fread(buf, 1, size, a.file);
    a.pos += n;
    a.tailStart = a.pos;
    return static_cast<uLong>(n);
}

uLong ZCALLBACK writeArchive(voidpf, voidpf stream, const void* buf, uLong size) {
    return archiveOf(stream).write(static_cast<const char*>(buf), size) ? size : 0;
}

ZPOS64_T ZCALLBACK tellArchive(voidpf, voidpf stream) {
    return archiveOf(stream).pos;
}

long ZCALLBACK seekArchive(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    ArchiveFile& a = archiveOf(stream);
    std::uint64_t to = offset;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        to = a.pos + offset;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        to = a.end() + offset;
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    // Past the end would leave a hole, which an archive never has.
    if (to > a.end())
        return -1;
    a.pos = to;
    return 0;
}

int ZCALLBACK closeArchive(voidpf, voidpf stream) {
    ArchiveFile* a = &archiveOf(stream);
    const bool flushed = a->flush();
    const bool closed = std::fclose(a->file) == 0;
    delete a;
    return flushed && closed ? 0 : EOF;
}

int ZCALLBACK archiveError(voidpf, voidpf stream) {
    ArchiveFile& a = archiveOf(stream);
    return a.failed || std::ferror(a.file) ? 1 : 0;
}

}  // namespace

void fillWidePathFileFunctions(zlib_filefunc64_def* functions) {
    functions->zopen64_file = &openWidePath;
    functions->zread_file = &readArchive;
    functions->zwrite_file = &writeArchive;
    functions->ztell64_file = &tellArchive;
    functions->zseek64_file = &seekArchive;
    functions->zclose_file = &closeArchive;
    functions->zerror_file = &archiveError;
    functions->opaque = nullptr;
}

}  // namespace Launcher
