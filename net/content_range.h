#pragma once
// The Content-Range header of a 206 answer to one byte range: "bytes <first>-<last>/<size>",
// where size may be "*".
#include <cstdint>
#include <optional>

namespace Launcher {

struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
};

// The range `value` names; none for anything else (the "*/size" of a 416, another unit, a
// missing or 64-bit-overflowing number, last before first, last not inside a stated size,
// trailing bytes). The unit is matched without regard to case.
std::optional<ContentRange> parseContentRange(const char* value);

}  // namespace Launcher
