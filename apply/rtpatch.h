#pragma once
// Applying a binary patch in place through the patch library "expapply.dll", loaded by name
// on first use. Without the library patching is disabled (CANT_USE_PATCHLIB).
#include <cstdint>

#include "core/result_codes.h"
#include "core/run_services.h"
#include "expapply/expapply.h"
#include "util/owner.h"

namespace Launcher {

// The library's functions, resolved from the loaded module.
struct ExaPatchApi {
    decltype(&ExaPatchApplyOpenFileArrayAsStreamW) openFileArrayAsStream = nullptr;
    decltype(&ExaPatchApplyOpen) open = nullptr;
    decltype(&ExaPatchApplySetBuffering) setBuffering = nullptr;
    decltype(&ExaPatchApplyDoEntireFile) doEntireFile = nullptr;
    decltype(&ExaPatchApplyClose) close = nullptr;
    decltype(&ExaPatchApplyCloseStream) closeStream = nullptr;
};

// Loads the library (it stays loaded) and resolves every function; false when the library
// or one of its functions is missing.
bool loadExaPatchApi(ExaPatchApi& api);

// Owner of the library's stream; closes it with ExaPatchApplyCloseStream.
class _RTPStream : public _Util::_TSmartPtrEX<_ExaPatchStream> {
public:
    explicit _RTPStream(decltype(&ExaPatchApplyCloseStream) closer) : closer_(closer) {}
    ~_RTPStream() override { _RTPStream::release(); }
    void release() override;
    // The stream variable for the library's open call.
    _ExaPatchStream** out() { return &handle_; }

private:
    decltype(&ExaPatchApplyCloseStream) closer_;
};

// Owner of the library's apply handle (0 is none); closes it with ExaPatchApplyClose.
class _RTPChannel : public _Util::_TSmartVar<unsigned int> {
public:
    _RTPChannel(unsigned int handle, decltype(&ExaPatchApplyClose) closer)
        : _TSmartVar(handle, 0u, nullptr), closer_(closer) {}
    ~_RTPChannel() override { _RTPChannel::release(); }
    void release() override;

private:
    decltype(&ExaPatchApplyClose) closer_;
};

// Applies the patch file to `destDir`, which becomes the process's current directory. Progress
// goes to `run`, whose cancel stops the patch (null: no run).
RESULT_CODE applyRTP(const wchar_t* patchPath, const wchar_t* destDir, RunServices* run);

// The library's progress and cancel callback; `value` is the run (a RunServices*, 0: none)
// that applyRTP hands the library. 1 (stop) once the run's cancel is requested, progress
// (id 3) goes to the run, ids 16 and 17 get 2, every other id 0.
std::int32_t EXAPATCH_CALL rtpCallback(std::uint32_t id, void* data, std::uintptr_t value);

// "EXAPATCH_SUCCESS" .. "EXAPATCH_REGSCRIPT_ERROR"; other codes "[<decimal>]" in a buffer of
// the calling thread that its next such call overwrites.
const char* exaPatchCodeName(std::uint32_t code);

}  // namespace Launcher
