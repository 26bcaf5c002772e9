#include <atomic>

#include "core/file_error_sink.h"
#include "core/main_process.h"

namespace Launcher {
namespace detail {

std::atomic<MainProcess*>& currentDriverSlot() {
    static std::atomic<MainProcess*> slot{nullptr};
    return slot;
}

}  // namespace detail

MainProcess* MainProcess::current() {
    return detail::currentDriverSlot().load();
}

bool isCancelRequested() {
    MainProcess* driver = MainProcess::current();
    return driver && driver->cancelRequested();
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
    if (fileErrorSink())
        fileErrorSink()(where, code, desc);
}

}  // namespace Launcher
