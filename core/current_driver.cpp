/*
 * Keeps the process-wide pointers to the current driver and run in atomics, each null until
 * something is stored there, and passes file errors to one replaceable callable.
 */
#include <atomic>

#include "core/file_error_sink.h"
#include "core/main_process.h"
#include "core/run_services.h"

namespace Launcher {
namespace detail {

std::atomic<MainProcess*>& currentDriverSlot() {
    static std::atomic<MainProcess*> slot{nullptr};
    return slot;
}

std::atomic<RunServices*>& currentRunSlot() {
    static std::atomic<RunServices*> slot{nullptr};
    return slot;
}

}  // namespace detail

RunServices::~RunServices() = default;

MainProcess* MainProcess::current() {
    return detail::currentDriverSlot().load();
}

RunServices* currentRun() {
    return detail::currentRunSlot().load();
}

// Without a current run the answer is false, so callers outside a run see no cancellation.
bool isCancelRequested() {
    RunServices* run = currentRun();
    return run && run->cancelRequested();
}

namespace {
FileErrorSink& fileErrorSink() {
    static FileErrorSink sink;
    return sink;
}
}  // namespace

void setFileErrorSink(FileErrorSink sink) {
    fileErrorSink() = std::move(sink);
}

void reportFileError(const char* where, long code, const char* desc) {
    // Calling an empty std::function throws, hence the test.
    if (fileErrorSink())
        fileErrorSink()(where, code, desc);
}

}  // namespace Launcher
