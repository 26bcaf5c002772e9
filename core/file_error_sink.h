#pragma once
// The process-wide callable that file operations report failures to.
#include <functional>

namespace Launcher {

using FileErrorSink = std::function<void(const char* where, long code, const char* desc)>;

// Set once during start, before other threads exist; an empty sink reports nothing.
void setFileErrorSink(FileErrorSink sink);
// Calls the sink when one is set.
void reportFileError(const char* where, long code, const char* desc);

}  // namespace Launcher
