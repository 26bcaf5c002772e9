#include "expapply/applier.h"

// The decoder writes straight into the result buffer (ZSTD_d_stableOutBuffer).
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "expapply/io.h"
#include "expapply/sha256.h"

namespace expapply {
namespace {

// Block size for reading payloads and for writing results.
constexpr std::size_t kBlock = 1 << 20;
// Block size for hashing old files (one per checking thread).
constexpr std::size_t kHashBlock = 256 * 1024;
// Largest window a whole-file patch frame may declare (its memory is the result buffer).
constexpr int kWholeFileWindowLog = 31;
// Threads for checking the old files before anything is written.
constexpr unsigned kMaxCheckThreads = 8;

const fs::perms kExecBits = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

using DCtx = _Util::_TSmartPtrEX<ZSTD_DCtx>;
void freeDCtx(ZSTD_DCtx* c) {
    ZSTD_freeDCtx(c);
}

class Progress {
public:
    Progress(ExaPatchCallback cb, std::uintptr_t data, std::uint64_t total)
        : cb_(cb), data_(data), total_(total ? total : 1) {}

    // False when the callback asked to stop.
    bool advance(std::uint32_t entry, std::uint64_t bytes) {
        done_ = std::min(total_, done_ + bytes);
        return report(entry);
    }
    bool report(std::uint32_t entry) {
        if (!cb_)
            return true;
        ExaPatchProgress p;
        p.entry = entry;
        p.scaled = static_cast<std::uint32_t>(done_ * EXAPATCH_PROGRESS_SCALE / total_);
        return cb_(EXAPATCH_CALLBACK_PROGRESS, &p, data_) != EXAPATCH_CALLBACK_ABORT;
    }
    void finish() { done_ = total_; }

private:
    ExaPatchCallback cb_;
    std::uintptr_t data_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
};

// Size and hash of a file as it is on disk.
// `block` holds kHashBlock bytes.
ExaPatchCode hashFile(const fs::path& path, std::uint8_t* block, std::uint64_t& size, Hash& hash) {
    _Util::FilePtr f(openFile(path, "rb"));
    if (!f)
        return EXAPATCH_OPEN_FAILED;
    Sha256 sha;
    size = 0;
    while (std::size_t n = std::fread(block, 1, kHashBlock, f.get())) {
        sha.update(block, n);
        size += n;
    }
    if (std::ferror(f.get()))
        return EXAPATCH_READ_FAILED;
    return sha.finish(hash) ? EXAPATCH_SUCCESS : EXAPATCH_INTERNAL_ERROR;
}

// Whether the file at `path` is exactly the old file the entry applies to.
ExaPatchCode checkOldFile(const fs::path& path, const Entry& e, std::uint8_t* block) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st))
        return EXAPATCH_FILE_NOT_FOUND;
    if (!fs::is_regular_file(st))
        return EXAPATCH_INVALID_FILE_FOUND;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec)
        return EXAPATCH_READ_FAILED;
    if (size != e.oldSize)
        return EXAPATCH_INVALID_FILE_FOUND;
    std::uint64_t hashedSize = 0;
    Hash hash;
    if (ExaPatchCode c = hashFile(path, block, hashedSize, hash))
        return c;
    return hashedSize == e.oldSize && hash == e.oldHash ? EXAPATCH_SUCCESS
                                                        : EXAPATCH_INVALID_FILE_FOUND;
}

// Checks every patched file, spreading the hashing over a few threads. The code of the
// first entry (in table order) that fails wins.
ExaPatchCode checkAllOldFiles(const fs::path& target, const Patch& patch) {
    std::vector<const Entry*> todo;
    for (const Entry& e : patch.entries) {
        if (patchesOldFile(e.op))
            todo.push_back(&e);
    }
    if (todo.empty())
        return EXAPATCH_SUCCESS;
    std::vector<ExaPatchCode> codes(todo.size(), EXAPATCH_SUCCESS);
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t count = std::min<std::size_t>({hw, kMaxCheckThreads, todo.size()});
    // The blocks come from this thread, so that nothing stays behind in the workers' heaps.
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
    for (std::size_t t = 0; t < count; ++t)
        blocks.emplace_back(new std::uint8_t[kHashBlock]);
    std::atomic<std::size_t> next{0};
    auto work = [&](std::uint8_t* block) {
        for (std::size_t i; (i = next.fetch_add(1)) < todo.size();) {
            try {
                codes[i] = checkOldFile(target / pathFromUtf8(todo[i]->path), *todo[i], block);
            } catch (const std::bad_alloc&) {
                codes[i] = EXAPATCH_OUT_OF_MEMORY;
            } catch (...) {
                codes[i] = EXAPATCH_INTERNAL_ERROR;
            }
        }
    };
    std::vector<std::thread> threads;
    try {
        for (std::size_t t = 1; t < count; ++t)
            threads.emplace_back(work, blocks[t].get());
    } catch (...) {
        // Fewer threads: the calling thread does the rest.
    }
    work(blocks[0].get());
    for (auto& t : threads)
        t.join();
    for (ExaPatchCode c : codes) {
        if (c)
            return c;
    }
    return EXAPATCH_SUCCESS;
}

// The most extra space the entries need at any moment: each new file exists beside the old
// one until the rename, and the growth of the files done before it stays.
std::uint64_t requiredSpace(const Patch& patch) {
    std::int64_t grown = 0;
    std::uint64_t peak = 0;
    for (const Entry& e : patch.entries) {
        if (!writesFile(e.op))
            continue;
        const std::int64_t before = std::max<std::int64_t>(grown, 0);
        peak = std::max(peak, static_cast<std::uint64_t>(before) + e.newSize);
        grown += static_cast<std::int64_t>(e.newSize) -
                 static_cast<std::int64_t>(patchesOldFile(e.op) ? e.oldSize : 0);
    }
    return peak;
}

// A buffer of `size` bytes (at least one), or null when the memory is not there.
std::unique_ptr<std::uint8_t[]> allocate(std::uint64_t size) {
    if (size > SIZE_MAX)
        return nullptr;
    return std::unique_ptr<std::uint8_t[]>(
        new (std::nothrow) std::uint8_t[size ? static_cast<std::size_t>(size) : 1]);
}

// Whether the entry fits the memory the library allows itself for one file.
// Added files stream through a bounded window whatever their size.
bool withinMemoryBounds(const Entry& e) {
    if (!patchesOldFile(e.op))
        return true;
    if (e.newSize > kMaxFileBytes || e.oldSize > kMaxFileBytes)
        return false;
    return e.op != Op::patchFile || e.oldSize + e.newSize <= kMaxWholeFileBytes;
}

fs::perms newPermissions(fs::perms base, const Entry& e) {
    base &= ~kExecBits;
    if (e.flags & kFlagExecutable) {
        if ((base & fs::perms::owner_read) != fs::perms::none)
            base |= fs::perms::owner_exec;
        if ((base & fs::perms::group_read) != fs::perms::none)
            base |= fs::perms::group_exec;
        if ((base & fs::perms::others_read) != fs::perms::none)
            base |= fs::perms::others_exec;
    }
    return base;
}

class Applier {
public:
    explicit Applier(const ApplyRequest& r)
        : r_(r), progress_(r.callback, r.callbackData, totalWork(*r.patch)) {}

    ExaPatchCode run() {
        // Entries the library cannot hold, or windows that do not fit their entry, are
        // refused before anything is read from the target or written to it.
        for (const Entry& e : r_.patch->entries) {
            if (!withinMemoryBounds(e))
                return EXAPATCH_OUT_OF_MEMORY;
            if (e.op == Op::patchWindows) {
                std::vector<Window> windows;
                if (ExaPatchCode c = readWindowTable(e, windows))
                    return c;
            }
        }
        const bool checkFirst = (r_.options & EXAPATCH_APPLY_CHECK_FIRST) != 0;
        if (checkFirst) {
            if (ExaPatchCode c = checkAllOldFiles(r_.target, *r_.patch))
                return c;
            std::error_code ec;
            const fs::space_info space = fs::space(r_.target, ec);
            if (!ec && space.available < requiredSpace(*r_.patch))
                return EXAPATCH_INSUFFICIENT_DISK_SPACE;
        }
        if (!progress_.report(0))
            return EXAPATCH_USER_CANCEL;
        dctx_ = DCtx(ZSTD_createDCtx(), &freeDCtx);
        if (!dctx_)
            return EXAPATCH_OUT_OF_MEMORY;
        const auto& entries = r_.patch->entries;
        for (std::uint32_t i = 0; i < entries.size(); ++i) {
            entry_ = i;
            if (ExaPatchCode c = applyEntry(entries[i], !checkFirst))
                return c;
            if (!progress_.advance(i, 1))
                return EXAPATCH_USER_CANCEL;
        }
        progress_.finish();
        progress_.report(static_cast<std::uint32_t>(entries.size()));
        return EXAPATCH_SUCCESS;
    }

private:
    static std::uint64_t totalWork(const Patch& patch) {
        std::uint64_t total = patch.entries.size();
        for (const Entry& e : patch.entries) {
            if (writesFile(e.op))
                total += e.newSize;
        }
        return total;
    }

    ExaPatchCode applyEntry(const Entry& e, bool checkOld) {
        const fs::path full = r_.target / pathFromUtf8(e.path);
        std::error_code ec;
        switch (e.op) {
            case Op::deleteFile: {
                const fs::file_status st = fs::symlink_status(full, ec);
                if (!fs::exists(st) || fs::is_directory(st))
                    return EXAPATCH_SUCCESS;
                return removeWaiting(full, ec) || !ec ? EXAPATCH_SUCCESS : EXAPATCH_DELETE_FAILED;
            }
            case Op::removeDirectory: {
                // A directory that still holds files the patch does not know stays.
                if (fs::is_directory(fs::symlink_status(full, ec)))
                    fs::remove(full, ec);
                return EXAPATCH_SUCCESS;
            }
            case Op::makeDirectory:
                return makeDirectory(full);
            case Op::addFile:
                return addFile(full, e);
            case Op::patchFile:
                return patchFile(full, e, checkOld);
            case Op::patchWindows:
                return patchWindows(full, e, checkOld);
        }
        return EXAPATCH_INVALID_PATCH_FILE;
    }

    static ExaPatchCode makeDirectory(const fs::path& full) {
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(full, ec);
        if (fs::is_directory(st))
            return EXAPATCH_SUCCESS;
        if (fs::exists(st))
            return EXAPATCH_UNABLE_TO_CREATE_DIRECTORY;
        fs::create_directories(full, ec);
        return ec ? EXAPATCH_UNABLE_TO_CREATE_DIRECTORY : EXAPATCH_SUCCESS;
    }

    ExaPatchCode readPayload(const Entry& e, std::uint64_t offset, void* data, std::size_t size) {
        if (!seekTo(r_.patchFile, e.payloadOffset + offset))
            return EXAPATCH_SEEK_FAILED;
        if (!readExact(r_.patchFile, data, size))
            return std::ferror(r_.patchFile) ? EXAPATCH_READ_FAILED : EXAPATCH_UNEXPECTED_EOF;
        return EXAPATCH_SUCCESS;
    }

    // Decompresses the payload block by block straight into the temporary file.
    ExaPatchCode addFile(const fs::path& full, const Entry& e) {
        if (ExaPatchCode c = makeDirectory(full.parent_path()))
            return c;
        TempFile out(full);
        if (!out.opened())
            return EXAPATCH_CANT_BUILD_TEMPFILE;
        ZSTD_DCtx_reset(dctx_.get(), ZSTD_reset_session_and_parameters);
        ZSTD_DCtx_setParameter(dctx_.get(), ZSTD_d_windowLogMax, kAddWindowLog);
        std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[kBlock]);
        std::unique_ptr<std::uint8_t[]> outBuf(new std::uint8_t[kBlock]);
        Sha256 sha;
        std::uint64_t read = 0, written = 0;
        std::size_t last = 1;
        while (read < e.payloadSize) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, e.payloadSize - read));
            if (ExaPatchCode c = readPayload(e, read, in.get(), n))
                return c;
            read += n;
            ZSTD_inBuffer zin{in.get(), n, 0};
            while (zin.pos < zin.size || last != 0) {
                ZSTD_outBuffer zout{outBuf.get(), kBlock, 0};
                last = ZSTD_decompressStream(dctx_.get(), &zout, &zin);
                if (ZSTD_isError(last))
                    return EXAPATCH_CORRUPT_PATCH_FILE;
                if (zout.pos == 0 && zin.pos == zin.size)
                    break;
                written += zout.pos;
                if (written > e.newSize)
                    return EXAPATCH_POST_PATCH_VERIFY_FAILED;
                sha.update(outBuf.get(), zout.pos);
                if (ExaPatchCode c = out.write(outBuf.get(), zout.pos))
                    return c;
                if (!progress_.advance(entry_, zout.pos))
                    return EXAPATCH_USER_CANCEL;
            }
        }
        Hash hash;
        if (last != 0 || written != e.newSize || !sha.finish(hash) || hash != e.newHash)
            return EXAPATCH_POST_PATCH_VERIFY_FAILED;
        return out.commit(newPermissions(fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::others_read,
                                         e));
    }

    // Writes `size` bytes of a result block by block (reporting progress) while another
    // thread adds them to `sha`.
    ExaPatchCode writeHashed(TempFile& out, Sha256& sha, const std::uint8_t* data,
                             std::size_t size) {
        std::thread hasher;
        try {
            hasher = std::thread([&] { sha.update(data, size); });
        } catch (...) {
            sha.update(data, size);
        }
        ExaPatchCode code = EXAPATCH_SUCCESS;
        for (std::size_t pos = 0; pos < size && !code;) {
            const std::size_t n = std::min(kBlock, size - pos);
            code = out.write(data + pos, n);
            pos += n;
            if (!code && !progress_.advance(entry_, n))
                code = EXAPATCH_USER_CANCEL;
        }
        if (hasher.joinable())
            hasher.join();
        return code;
    }

    // Reads the old file's permissions (the result keeps them) and, when asked, checks that
    // the file is the one the entry applies to.
    static ExaPatchCode prepareOldFile(const fs::path& full, const Entry& e, bool checkOld,
                                       fs::perms& oldPerms) {
        std::error_code ec;
        oldPerms = fs::status(full, ec).permissions();
        if (!checkOld)
            return EXAPATCH_SUCCESS;
        std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kHashBlock]);
        return checkOldFile(full, e, block.get());
    }

    // The old file and the result are held in memory (together at most kMaxWholeFileBytes):
    // the decoder reads the old file as its prefix and writes the result into one flat
    // buffer, which needs no window of its own; the payload streams in block by block.
    ExaPatchCode patchFile(const fs::path& full, const Entry& e, bool checkOld) {
        fs::perms oldPerms{};
        if (ExaPatchCode c = prepareOldFile(full, e, checkOld, oldPerms))
            return c;
        const std::size_t newSize = static_cast<std::size_t>(e.newSize);
        std::unique_ptr<std::uint8_t[]> result = allocate(newSize);
        if (!result)
            return EXAPATCH_OUT_OF_MEMORY;
        {
            std::unique_ptr<std::uint8_t[]> old;
            if (ExaPatchCode c = readOldFile(full, e.oldSize, old))
                return c;
            if (ExaPatchCode c =
                    decodeFrame(e, 0, e.payloadSize, old.get(), static_cast<std::size_t>(e.oldSize),
                                result.get(), newSize, kWholeFileWindowLog))
                return c;
        }
        TempFile out(full);
        if (!out.opened())
            return EXAPATCH_CANT_BUILD_TEMPFILE;
        Sha256 sha;
        if (ExaPatchCode c = writeHashed(out, sha, result.get(), newSize))
            return c;
        Hash hash;
        if (!sha.finish(hash) || hash != e.newHash)
            return EXAPATCH_POST_PATCH_VERIFY_FAILED;
        return out.commit(newPermissions(oldPerms, e));
    }

    // Reads and checks the window table at the start of a windowed entry's payload.
    ExaPatchCode readWindowTable(const Entry& e, std::vector<Window>& windows) {
        std::uint8_t head[kWindowTableHeaderSize];
        if (e.payloadSize < sizeof(head))
            return EXAPATCH_INVALID_PATCH_FILE;
        if (ExaPatchCode c = readPayload(e, 0, head, sizeof(head)))
            return c;
        const std::uint32_t count = static_cast<std::uint32_t>(detail::getLE(head, 4));
        if (count == 0 || count > kMaxWindows || detail::getLE(head + 4, 4) != 0 ||
            e.payloadSize < sizeof(head) + std::uint64_t(count) * kWindowRecordSize)
            return EXAPATCH_INVALID_PATCH_FILE;
        std::vector<std::uint8_t> raw(std::size_t(count) * kWindowRecordSize);
        if (ExaPatchCode c = readPayload(e, sizeof(head), raw.data(), raw.size()))
            return c;
        windows.clear();
        windows.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i)
            windows.push_back(decodeWindowRecord(raw.data() + std::size_t(i) * kWindowRecordSize));
        return windowsFitEntry(windows, e) ? EXAPATCH_SUCCESS : EXAPATCH_INVALID_PATCH_FILE;
    }

    // A file of any size in independent windows: for each, its region of the old file is read
    // into one buffer, the window decoded into another and written out, so the memory is
    // bounded by the largest region plus the largest window, never by the file.
    ExaPatchCode patchWindows(const fs::path& full, const Entry& e, bool checkOld) {
        fs::perms oldPerms{};
        if (ExaPatchCode c = prepareOldFile(full, e, checkOld, oldPerms))
            return c;
        std::vector<Window> windows;
        if (ExaPatchCode c = readWindowTable(e, windows))
            return c;
        std::uint64_t maxOld = 0, maxNew = 0;
        for (const Window& w : windows) {
            maxOld = std::max(maxOld, w.oldSize);
            maxNew = std::max(maxNew, w.newSize);
        }
        std::unique_ptr<std::uint8_t[]> old = allocate(maxOld);
        std::unique_ptr<std::uint8_t[]> result = allocate(maxNew);
        if (!old || !result)
            return EXAPATCH_OUT_OF_MEMORY;
        _Util::FilePtr oldFile(openFile(full, "rb"));
        if (!oldFile)
            return EXAPATCH_OPEN_FAILED;
        TempFile out(full);
        if (!out.opened())
            return EXAPATCH_CANT_BUILD_TEMPFILE;
        Sha256 sha;
        std::uint64_t frame = kWindowTableHeaderSize + windows.size() * kWindowRecordSize;
        for (const Window& w : windows) {
            const std::size_t oldSize = static_cast<std::size_t>(w.oldSize);
            const std::size_t newSize = static_cast<std::size_t>(w.newSize);
            if (!seekTo(oldFile.get(), w.oldOffset) ||
                !readExact(oldFile.get(), old.get(), oldSize))
                return EXAPATCH_INVALID_FILE_FOUND;
            if (ExaPatchCode c = decodeFrame(e, frame, w.frameSize, old.get(), oldSize,
                                             result.get(), newSize, kPatchWindowLog))
                return c;
            frame += w.frameSize;
            if (ExaPatchCode c = writeHashed(out, sha, result.get(), newSize))
                return c;
        }
        Hash hash;
        if (!sha.finish(hash) || hash != e.newHash)
            return EXAPATCH_POST_PATCH_VERIFY_FAILED;
        // Closed before the new file takes its name: Windows renames over no open file.
        oldFile.close();
        return out.commit(newPermissions(oldPerms, e));
    }

    // Decodes the frame at [start, start + size) of the entry's payload, with `prefix` as
    // its prefix, into exactly `resultSize` bytes.
    ExaPatchCode decodeFrame(const Entry& e, std::uint64_t start, std::uint64_t size,
                             const std::uint8_t* prefix, std::size_t prefixSize,
                             std::uint8_t* result, std::size_t resultSize, int windowLogMax) {
        ZSTD_DCtx* d = dctx_.get();
        ZSTD_DCtx_reset(d, ZSTD_reset_session_and_parameters);
        ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, windowLogMax);
        ZSTD_DCtx_setParameter(d, ZSTD_d_stableOutBuffer, 1);
        if (prefixSize && ZSTD_isError(ZSTD_DCtx_refPrefix(d, prefix, prefixSize)))
            return EXAPATCH_INTERNAL_ERROR;
        std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[kBlock]);
        ZSTD_outBuffer out{result, resultSize, 0};
        std::size_t last = 1;
        for (std::uint64_t read = 0; read < size;) {
            if (last == 0)
                return EXAPATCH_POST_PATCH_VERIFY_FAILED;  // bytes after the frame
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - read));
            if (ExaPatchCode c = readPayload(e, start + read, in.get(), n))
                return c;
            read += n;
            ZSTD_inBuffer zin{in.get(), n, 0};
            while (zin.pos < zin.size && last != 0) {
                const std::size_t inBefore = zin.pos, outBefore = out.pos;
                last = ZSTD_decompressStream(d, &out, &zin);
                if (ZSTD_isError(last))
                    return EXAPATCH_POST_PATCH_VERIFY_FAILED;
                // A frame larger than the entry says fills the buffer and stops moving.
                if (zin.pos == inBefore && out.pos == outBefore)
                    return EXAPATCH_POST_PATCH_VERIFY_FAILED;
            }
            if (last == 0 && zin.pos < zin.size)
                return EXAPATCH_POST_PATCH_VERIFY_FAILED;
        }
        return last == 0 && out.pos == out.size ? EXAPATCH_SUCCESS
                                                : EXAPATCH_POST_PATCH_VERIFY_FAILED;
    }

    static ExaPatchCode readOldFile(const fs::path& path, std::uint64_t size,
                                    std::unique_ptr<std::uint8_t[]>& out) {
        _Util::FilePtr f(openFile(path, "rb"));
        if (!f)
            return EXAPATCH_OPEN_FAILED;
        out = allocate(size);
        if (!out)
            return EXAPATCH_OUT_OF_MEMORY;
        if (!readExact(f.get(), out.get(), static_cast<std::size_t>(size)))
            return EXAPATCH_INVALID_FILE_FOUND;
        // The file must not have grown since it was checked.
        return std::fgetc(f.get()) == EOF ? EXAPATCH_SUCCESS : EXAPATCH_INVALID_FILE_FOUND;
    }

    const ApplyRequest& r_;
    Progress progress_;
    DCtx dctx_;
    std::uint32_t entry_ = 0;
};

}  // namespace

ExaPatchCode applyPatch(const ApplyRequest& request) {
    if (!request.patchFile || !request.patch)
        return EXAPATCH_INVALID_PARAMETER;
    Applier applier(request);
    return applier.run();
}

}  // namespace expapply
