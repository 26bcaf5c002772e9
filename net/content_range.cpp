/*
 * Turns a Content-Range value into a byte range in one left-to-right pass, with a shared cursor
 * that readNumber advances past each number. Any mismatch ends the parse with no range, and
 * nothing may follow the size.
 */
#include "net/content_range.h"

#include <limits>
#include <string_view>

#include "platform/text.h"

namespace Launcher {

namespace {

// Reads the decimal digits at `p` (at least one) into `out`; false on none or overflow.
bool readNumber(const char*& p, std::uint64_t& out) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    if (*p < '0' || *p > '9')
        return false;
    out = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const auto digit = static_cast<std::uint64_t>(*p - '0');
        // Tests before multiplying, so `out` never wraps: after 1844674407370955161 a digit 5
        // gives exactly the maximum, while a 6 is refused.
        if (out > (kMax - digit) / 10)
            return false;
        out = out * 10 + digit;
    }
    return true;
}

}  // namespace

std::optional<ContentRange> parseContentRange(const char* value) {
    if (!value)
        return std::nullopt;
    constexpr std::string_view kUnit = "bytes ";
    if (!platform::asciiStartsWithIgnoreCase(value, kUnit))
        return std::nullopt;
    const char* p = value + kUnit.size();
    while (*p == ' ')
        ++p;
    ContentRange range;
    if (!readNumber(p, range.first) || *p++ != '-' || !readNumber(p, range.last) ||
        range.last < range.first || *p++ != '/')
        return std::nullopt;
    if (*p == '*') {
        ++p;
    } else {
        std::uint64_t size = 0;
        // `last` is inclusive, so "0-9/10" passes and "0-10/10" does not.
        if (!readNumber(p, size) || range.last >= size)
            return std::nullopt;
    }
    if (*p != '\0')
        return std::nullopt;
    return range;
}

}  // namespace Launcher
