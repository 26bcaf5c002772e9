/*
 * Makes random GUIDs, formats them as text, and derives a 32-bit number for the root volume from
 * its file-system id.
 */
#include "platform/identity.h"

#include <sys/random.h>
#include <sys/statvfs.h>

#include <cstdio>

#include "platform/os.h"
#include "platform/posix/native.h"

namespace platform {

SysError os::createGuid(Guid& out) {
    size_t got = 0;
    while (got < out.size()) {
        // getrandom may return fewer bytes than asked, so the loop continues at got until the
        // array is full.
        ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return posix::errnoError();
        got += static_cast<size_t>(n);
    }
    // Version 4 (random) and the standard variant.
    out[6] = static_cast<std::uint8_t>((out[6] & 0x0F) | 0x40);
    // Keeps the low six bits and sets the top two to binary 10: 0xFF becomes 0xBF.
    out[8] = static_cast<std::uint8_t>((out[8] & 0x3F) | 0x80);
    return SysError{};
}

std::string guidText(const Guid& g) {
    // 32 hex digits, 4 hyphens and the terminating null.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", g[0],
                  g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13],
                  g[14], g[15]);
    return text;
}

std::optional<std::uint32_t> os::systemVolumeSerial() {
    struct statvfs vfs;
    if (statvfs("/", &vfs) != 0 || vfs.f_fsid == 0)
        return std::nullopt;
    // The file-system id of the root volume, folded to the 32 bits a volume serial has.
    std::uint64_t id = static_cast<std::uint64_t>(vfs.f_fsid);
    // Both halves count: 0x0000000100000002 gives 1 ^ 2 = 3.
    return static_cast<std::uint32_t>(id ^ (id >> 32));
}

}  // namespace platform
