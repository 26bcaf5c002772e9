#pragma once
// What a download needs of an open C stream, with the standard library only.
#include <cstdint>

#include "util/owner.h"

namespace Launcher {

// Length of the file behind `file`; the stream position is kept. -1 when it cannot be read.
// Bounded by the width of the stream position (long).
std::int64_t streamLength(std::FILE* file);

// Empties the file behind `file`; the next write goes to position 0 and the stream is then
// open for binary writing. When the stream cannot be reopened it is gone: `file` is empty
// afterwards and false is returned.
bool truncateStream(_Util::FilePtr& file);

}  // namespace Launcher
