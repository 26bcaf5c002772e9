/*
 * Holds the one process-wide callback for file errors; a report goes to the sink installed last
 * and is dropped while none is set.
 */
#include "core/run_services.h"

#include "core/file_error_sink.h"

namespace Launcher {

RunServices::~RunServices() = default;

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
