// The ".cache" side file of conditional downloads, and the HTTP date made from its time.
#include <string>

#include "fuzz/fuzz_support.h"
#include "net/cache_header.h"
#include "net/http_date.h"

namespace {

using Launcher::CacheHeader;

// 9999-12-31 23:59:59 UTC, the last time an HTTP date can show.
constexpr std::int64_t kLastHttpDateSecond = 253402300799;
// "Thu, 01 Jan 2015 00:00:00 GMT"
constexpr std::size_t kHttpDateLength = 29;

bool sameHeader(const CacheHeader& a, const CacheHeader& b) {
    return a.magic == b.magic && a.version == b.version && a.reserved == b.reserved &&
           a.lastModified == b.lastModified && a.path == b.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzzsupport::require;
    const std::string bytes = fuzzsupport::inputBytes(data, size);
    if (bytes.size() > CacheHeader::kMaxFileBytes)
        return 0;  // the download code never reads more

    const CacheHeader header = Launcher::parseCacheHeader(bytes);
    // A zero magic marks a rejected file. Empty input must not end up here: it has to parse into a
    // header that passes the checks of the other branch.
    if (header.magic == 0) {
        require(!bytes.empty() && header.version == 0 && header.lastModified == 0 &&
                    header.path.empty(),
                "a rejected header kept fields");
    } else {
        require(header.magic == CacheHeader::kMagic && header.version == CacheHeader::kVersion,
                "a header of another format was accepted");
        require(header.path.find('\0') == std::string::npos, "the path holds a NUL");
        // Compares headers rather than bytes, so input that parses to the same header need not be
        // reproduced byte for byte.
        require(
            sameHeader(Launcher::parseCacheHeader(Launcher::serializeCacheHeader(header)), header),
            "a header does not round-trip");
    }

    // Runs for rejected headers too; their time is 0, which must still give a date.
    const std::string date = Launcher::httpDate(header.lastModified);
    const bool showable = header.lastModified >= 0 && header.lastModified <= kLastHttpDateSecond;
    // Works in both directions: -1 must give an empty string, and 0 must give a non-empty one.
    require(date.empty() != showable, "a time gets a date exactly when it is in range");
    // For a 29-character date the compare starts at 25; the length test comes first, so a shorter
    // string never reaches the subtraction.
    if (showable)
        require(date.size() == kHttpDateLength && date.compare(date.size() - 4, 4, " GMT") == 0,
                "an HTTP date is malformed");
    return 0;
}
