// The exported functions of the library: streams and apply handles around the patch reader
// and the applier. No C++ exception leaves this file.
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "expapply/applier.h"
#include "expapply/expapply.h"
#include "expapply/io.h"
#include "expapply/patch_reader.h"

// Wraps patch reading and applying in a C interface built on two independent objects: a stream
// that owns an open patch file, and a numeric handle that carries settings. Handles live in one
// process-wide table guarded by a mutex, while a stream is a plain heap object passed back to the
// caller. An apply needs both: it claims the handle, reads the patch from the stream, hands the
// result to the applier and then frees the handle for the next apply. The mutex is held only for
// table access, so applies on different handles can overlap.
struct _ExaPatchStream {
    _Util::FilePtr file;
    std::vector<char> buffer;  // the stdio buffer, kept alive as long as the file
};

namespace {

constexpr std::uint32_t kDefaultBuffer = 1 << 16;
constexpr std::uint32_t kMinBuffer = 4096;
// A bound on the stdio buffer a caller may ask for.
constexpr std::uint32_t kMaxBuffer = 1 << 24;
constexpr std::uint32_t kOpenForReading = 1;

// The settings behind one handle. busy is true from claim to unclaim and keeps a second apply off
// the same handle.
struct Channel {
    std::uint32_t bufferSize = kDefaultBuffer;
    bool busy = false;
};

// The mutex guards both the map and the next counter, so take it before touching either.
struct Channels {
    std::mutex mutex;
    std::map<ExaPatchHandle, Channel> open;
    ExaPatchHandle next = 1;
};

// The local static is built on first use, and C++ makes that initialization thread-safe.
Channels& channels() {
    static Channels c;
    return c;
}

// Marks the channel busy for one apply; false for an unknown or busy handle.
bool claim(ExaPatchHandle handle, std::uint32_t& bufferSize) {
    std::lock_guard lock(channels().mutex);
    auto it = channels().open.find(handle);
    // Test and set happen under one lock, so of two threads claiming the same handle only one
    // succeeds.
    if (it == channels().open.end() || it->second.busy)
        return false;
    it->second.busy = true;
    bufferSize = it->second.bufferSize;
    return true;
}

// The handle may have been closed while its apply ran, so a missing entry is ignored.
void unclaim(ExaPatchHandle handle) {
    std::lock_guard lock(channels().mutex);
    auto it = channels().open.find(handle);
    if (it != channels().open.end())
        it->second.busy = false;
}

}  // namespace

extern "C" {

EXAPATCH_EXPORT ExaPatchCode EXAPATCH_CALL ExaPatchApplyOpenFileArrayAsStreamW(
    ExaPatchStream** stream, const wchar_t* const* files, std::uint32_t count, std::uint32_t mode,
    std::uint32_t reserved) {
    if (!stream)
        return EXAPATCH_INVALID_PARAMETER;
    *stream = nullptr;
    // The order matters: files[0] is read only after files is known to be non-null and count to be
    // 1. The output is already null, so a failure from here on leaves the caller no stale pointer.
    if (!files || count != 1 || !files[0] || !files[0][0] || mode != kOpenForReading ||
        reserved != 0)
        return EXAPATCH_INVALID_PARAMETER;
    try {
        const auto path = expapply::pathFromWide(files[0]);
        std::error_code ec;
        // The error_code overload returns false on a lookup error too, so that also ends as file
        // not found.
        if (!std::filesystem::exists(path, ec))
            return EXAPATCH_FILE_NOT_FOUND;
        auto s = std::make_unique<_ExaPatchStream>();
        s->file = _Util::FilePtr(expapply::openFile(path, "rb"));
        if (!s->file)
            return EXAPATCH_OPEN_FAILED;
        *stream = s.release();
        return EXAPATCH_SUCCESS;
    } catch (const std::bad_alloc&) {
        return EXAPATCH_OUT_OF_MEMORY;
    } catch (...) {
        return EXAPATCH_INTERNAL_ERROR;
    }
}

EXAPATCH_EXPORT ExaPatchHandle EXAPATCH_CALL ExaPatchApplyOpen(void) {
    try {
        std::lock_guard lock(channels().mutex);
        // 0 is the failure result, so it is skipped when the 32-bit counter wraps: after
        // 4294967295 comes 1.
        ExaPatchHandle h = channels().next++;
        if (h == 0)
            h = channels().next++;
        channels().open.emplace(h, Channel());
        return h;
    } catch (...) {
        return 0;
    }
}

EXAPATCH_EXPORT ExaPatchCode EXAPATCH_CALL ExaPatchApplySetBuffering(ExaPatchHandle handle,
                                                                     std::uint32_t bufferSize,
                                                                     std::uint32_t reserved1,
                                                                     std::uint32_t reserved2) {
    // Both limits are allowed: 4096 and 16777216 pass, 4095 does not.
    if (reserved1 != 0 || reserved2 != 0 || bufferSize < kMinBuffer || bufferSize > kMaxBuffer)
        return EXAPATCH_INVALID_PARAMETER;
    std::lock_guard lock(channels().mutex);
    auto it = channels().open.find(handle);
    if (it == channels().open.end())
        return EXAPATCH_INVALID_HANDLE;
    // claim copies the size, so a change made during an apply counts only from the next one.
    it->second.bufferSize = bufferSize;
    return EXAPATCH_SUCCESS;
}

EXAPATCH_EXPORT ExaPatchCode EXAPATCH_CALL
ExaPatchApplyDoEntireFile(ExaPatchHandle handle, ExaPatchStream* stream, const wchar_t* targetDir,
                          const wchar_t* backupDir, const void* password, std::uint32_t reserved1,
                          std::uint32_t reserved2, std::uint32_t options, ExaPatchCallback callback,
                          std::uintptr_t callbackData) {
    // These checks come before claim, so their early returns have nothing to undo.
    if (!stream || !stream->file || !targetDir || !targetDir[0] || reserved1 != 0 || reserved2 != 0)
        return EXAPATCH_INVALID_PARAMETER;
    if (backupDir || password)
        return EXAPATCH_NOT_SUPPORTED;
    std::uint32_t bufferSize = kDefaultBuffer;
    if (!claim(handle, bufferSize))
        return EXAPATCH_INVALID_HANDLE;
    ExaPatchCode code;
    try {
        stream->buffer.assign(bufferSize, 0);
        std::setvbuf(stream->file.get(), stream->buffer.data(), _IOFBF, stream->buffer.size());
        expapply::Patch patch;
        code = expapply::readPatch(stream->file.get(), patch);
        // The patch is read first, so a bad patch is reported ahead of a missing target directory.
        if (code == EXAPATCH_SUCCESS) {
            const auto target = expapply::pathFromWide(targetDir);
            std::error_code ec;
            if (!std::filesystem::is_directory(target, ec)) {
                code = EXAPATCH_FILE_NOT_FOUND;
            } else {
                // The request only borrows the file and the local patch; both outlive the call.
                expapply::ApplyRequest request;
                request.patchFile = stream->file.get();
                request.patch = &patch;
                request.target = target;
                request.options = options;
                request.callback = callback;
                request.callbackData = callbackData;
                code = expapply::applyPatch(request);
            }
        }
    } catch (const std::bad_alloc&) {
        code = EXAPATCH_OUT_OF_MEMORY;
    } catch (...) {
        code = EXAPATCH_INTERNAL_ERROR;
    }
    // Every path after a successful claim must get here, or the handle stays busy. Inside the try
    // block set code instead of returning.
    unclaim(handle);
    return code;
}

EXAPATCH_EXPORT ExaPatchCode EXAPATCH_CALL ExaPatchApplyClose(ExaPatchHandle handle) {
    std::lock_guard lock(channels().mutex);
    return channels().open.erase(handle) ? EXAPATCH_SUCCESS : EXAPATCH_INVALID_HANDLE;
}

EXAPATCH_EXPORT ExaPatchCode EXAPATCH_CALL ExaPatchApplyCloseStream(ExaPatchStream* stream) {
    if (!stream)
        return EXAPATCH_INVALID_PARAMETER;
    delete stream;
    return EXAPATCH_SUCCESS;
}

}  // extern "C"
