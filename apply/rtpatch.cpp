#include "apply/rtpatch.h"

#include <string>

#include "apply/file_ops.h"
#include "core/log.h"
#include "core/run_services.h"
#include "core/strings.h"
#include "events/event.h"
#include "platform/files.h"
#include "platform/library.h"

namespace Launcher {
namespace {

constexpr const wchar_t kLibraryName[] = L"expapply.dll";
constexpr const char kApiName[] = "ExaPatchApplyDoEntireFile";
// Arguments of the library calls.
constexpr std::uint32_t kFileCount = 1;
constexpr std::uint32_t kOpenForReading = 1;
constexpr std::uint32_t kStreamBuffer = 0x4000;
constexpr std::uint32_t kApplyOptions = 0x200;
// The progress word's scale: 32768 is complete.
constexpr int kProgressShift = 15;
constexpr std::uint32_t kCallbackProgress = 3;
constexpr std::uint32_t kCallbackAsk1 = 16;
constexpr std::uint32_t kCallbackAsk2 = 17;
constexpr std::int32_t kCallbackStop = 1;
constexpr std::int32_t kCallbackAnswer = 2;

// F is deduced from the ExaPatchApi member, so the signature comes from the library's header.
// Nothing checks that the name belongs to that member; a mismatch would compile and then call the
// wrong function.
template <class F>
bool resolve(platform::LibraryHandle lib, const char* name, F& out) {
    out = reinterpret_cast<F>(platform::librarySymbol(lib, name));
    return out != nullptr;
}

void postError(std::uint32_t code, const wchar_t* patchPath, std::int64_t size) {
    Event event("error", "RTPatch.Error");
    event.setString("api", kApiName)
        .setString("fn", toUtf8(patchPath))
        .setInt64("fnSize", size)
        .setString("result", exaPatchCodeName(code));
    enQueue(event);
}

void reportError(std::uint32_t code, const wchar_t* patchPath, std::int64_t size) {
    postError(code, patchPath, size);
    logMessage("RTPatch.Error (%s) %d : %s", kApiName, static_cast<int>(code),
               toUtf8(patchPath).c_str());
}

}  // namespace

bool loadExaPatchApi(ExaPatchApi& api) {
    platform::LibraryHandle lib = platform::loadLibrary(kLibraryName);
    if (!lib)
        return false;
    // Filled locally and copied only once every function is found, so the caller's api is never
    // left half resolved.
    ExaPatchApi found;
    if (!resolve(lib, "ExaPatchApplyOpenFileArrayAsStreamW", found.openFileArrayAsStream) ||
        !resolve(lib, "ExaPatchApplyOpen", found.open) ||
        !resolve(lib, "ExaPatchApplySetBuffering", found.setBuffering) ||
        !resolve(lib, "ExaPatchApplyDoEntireFile", found.doEntireFile) ||
        !resolve(lib, "ExaPatchApplyClose", found.close) ||
        !resolve(lib, "ExaPatchApplyCloseStream", found.closeStream))
        return false;
    api = found;
    return true;
}

// Clearing the handle makes a second call harmless, which matters because applyRTP releases
// explicitly and the destructor releases again.
void _RTPStream::release() {
    if (handle_ && closer_)
        closer_(handle_);
    handle_ = nullptr;
}

void _RTPChannel::release() {
    if (value_ != invalid_ && closer_)
        closer_(value_);
    value_ = invalid_;
}

std::int32_t EXAPATCH_CALL rtpCallback(std::uint32_t id, void* data, std::uintptr_t value) {
    RunServices* driver = reinterpret_cast<RunServices*>(value);
    // Cancel is tested before the id is looked at, so whichever callback comes next can stop the
    // patch.
    if (driver && driver->cancelRequested())
        return kCallbackStop;
    if (id == kCallbackProgress) {
        if (!data)
            return 0;
        // The progress is the second 32-bit word behind data, not the first.
        const std::uint32_t word = static_cast<const std::uint32_t*>(data)[1];
        // Multiplying first keeps the precision: 16384 * 100 >> 15 is 50, reported as 0.5. The
        // shift rounds down, so 32767 still gives 99 and only 32768 gives 100.
        const std::uint32_t percent = (word * 100u) >> kProgressShift;
        if (driver)
            driver->setProgress(static_cast<float>(percent / 100.0));
        return 0;
    }
    if (id == kCallbackAsk1 || id == kCallbackAsk2)
        return kCallbackAnswer;
    return 0;
}

RESULT_CODE applyRTP(const wchar_t* patchPath, const wchar_t* destDir, RunServices* run) {
    ExaPatchApi api;
    if (!loadExaPatchApi(api))
        return CANT_USE_PATCHLIB;
    const std::int64_t size = fileSize(patchPath);
    logMessage("applyRTP %s size : %lld", toUtf8(patchPath).c_str(), static_cast<long long>(size));
    // The folder goes to the library as it is: changing the process's current directory
    // would move it under every other thread's relative paths.
    const wchar_t* target = destDir && *destDir ? destDir : L".";

    _RTPStream stream(api.closeStream);
    const wchar_t* files[kFileCount] = {patchPath};
    std::uint32_t code =
        api.openFileArrayAsStream(stream.out(), files, kFileCount, kOpenForReading, 0);
    if (code != 0) {
        reportError(code, patchPath, size);
        stream.release();
        return FAIL_TO_OPEN_RTP_STREAM;
    }
    _RTPChannel channel(api.open(), api.close);
    if (!channel.valid()) {
        reportError(0, patchPath, size);
        channel.release();
        stream.release();
        return FAIL_TO_OPEN_RTP_CHANNEL;
    }
    api.setBuffering(channel.get(), kStreamBuffer, 0, 0);
    code = api.doEntireFile(channel.get(), stream.get(), target, nullptr, nullptr, 0, 0,
                            kApplyOptions, &rtpCallback, reinterpret_cast<std::uintptr_t>(run));
    channel.release();

    RESULT_CODE result;
    switch (code) {
        case EXAPATCH_SUCCESS:
            result = SUCCESS;
            break;
        case EXAPATCH_DISK_FULL:
        case EXAPATCH_INSUFFICIENT_DISK_SPACE: {
            const std::uint64_t free = destDir ? platform::freeBytes(destDir).value_or(0) : 0;
            logMessage("[EXAPATCH_DISK_FULL] freespace : %llu : %s",
                       static_cast<unsigned long long>(free), toUtf8(destDir).c_str());
            result = NOT_ENOUGH_DISK_FREE_SPACE;
            break;
        }
        case EXAPATCH_USER_CANCEL:
            result = USERCANCELED;
            break;
        default:
            reportError(code, patchPath, size);
            result = FAIL_TO_APPLY_RTP;
            break;
    }
    stream.release();
    return result;
}

}  // namespace Launcher
