/*
 * Tells 32-bit from 64-bit programs by reading at most the first 4096 bytes of a file. An ELF
 * signature is decided by its class byte; an MZ signature leads on to the PE header, whose machine
 * and magic must agree. Whatever falls short of that ends as unknown.
 */
#include "platform/executable.h"

#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/files.h"

namespace platform {
namespace {

// Enough for the DOS header, a PE header at a usual offset and the ELF identification.
constexpr size_t kHeaderBytes = 4096;
constexpr size_t kDosLfanewOffset = 0x3C;
constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kMagicPe32 = 0x010B;
constexpr std::uint16_t kMagicPe32Plus = 0x020B;

// Starts at the highest byte, so the file bytes 4C 01 give 0x01 and then 0x014C on a host of
// either byte order.
std::uint32_t le(const unsigned char* p, size_t bytes) {
    std::uint32_t v = 0;
    for (size_t i = bytes; i-- > 0;)
        v = (v << 8) | p[i];
    return v;
}

ExecutableBits peBits(const unsigned char* h, size_t n) {
    if (n < kDosLfanewOffset + 4)
        return ExecutableBits::unknown;
    // The offset comes from the file, so it is compared with n before n - pe is computed;
    // otherwise the unsigned subtraction could wrap. With n = 4096 the largest accepted offset is
    // 4070.
    const size_t pe = le(h + kDosLfanewOffset, 4);
    // Signature (4), machine (2), then 18 more bytes of the file header, then the magic.
    if (pe > n || n - pe < 4 + 20 + 2)
        return ExecutableBits::unknown;
    if (h[pe] != 'P' || h[pe + 1] != 'E' || h[pe + 2] != 0 || h[pe + 3] != 0)
        return ExecutableBits::unknown;
    const auto machine = static_cast<std::uint16_t>(le(h + pe + 4, 2));
    const auto magic = static_cast<std::uint16_t>(le(h + pe + 24, 2));
    if (machine == kMachineI386 && magic == kMagicPe32)
        return ExecutableBits::bits32;
    if (machine == kMachineAmd64 && magic == kMagicPe32Plus)
        return ExecutableBits::bits64;
    return ExecutableBits::unknown;
}

}  // namespace

ExecutableBits executableBits(const std::wstring& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(openFile(path, "rb"), &std::fclose);
    if (!f)
        return ExecutableBits::unknown;
    unsigned char h[kHeaderBytes];
    const size_t n = std::fread(h, 1, sizeof h, f.get());
    // Five bytes are required because the class byte h[4] is read next.
    if (n >= 5 && h[0] == 0x7F && h[1] == 'E' && h[2] == 'L' && h[3] == 'F') {
        if (h[4] == 1)
            return ExecutableBits::bits32;
        if (h[4] == 2)
            return ExecutableBits::bits64;
        return ExecutableBits::unknown;
    }
    if (n >= 2 && h[0] == 'M' && h[1] == 'Z')
        return peBits(h, n);
    return ExecutableBits::unknown;
}

}  // namespace platform
