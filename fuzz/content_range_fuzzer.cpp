// The Content-Range header of a range answer, as libcurl hands it over (up to its first NUL).
#include <string>

#include "fuzz/fuzz_support.h"
#include "net/content_range.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzzsupport::require;
    const std::string value = fuzzsupport::inputBytes(data, size);
    const std::optional<Launcher::ContentRange> range = Launcher::parseContentRange(value.c_str());
    if (!range)
        return 0;
    require(range->first <= range->last, "a range ends before it starts");
    const std::string again =
        "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) + "/*";
    const std::optional<Launcher::ContentRange> back = Launcher::parseContentRange(again.c_str());
    require(back && back->first == range->first && back->last == range->last,
            "a range does not read back");
    return 0;
}
