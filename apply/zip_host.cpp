/*
 * Turns a zip entry's external attributes into a Unix-style mode and answers type questions from
 * it. The type tests call the virtual mode, so an overriding host changes their answers without
 * redefining them. The hosts hold no state, so one static object of each serves all entries.
 */
#include "apply/zip_host.h"

namespace Launcher {
namespace {

constexpr std::uint32_t kTypeMask = 0xF000;
constexpr std::uint32_t kTypeDirectory = 0x4000;
constexpr std::uint32_t kTypeSymlink = 0xA000;
constexpr std::uint32_t kDosReadOnly = 0x01;
constexpr std::uint32_t kDosDirectory = 0x10;
constexpr std::uint32_t kDosDirMode = 040444;
constexpr std::uint32_t kDosFileMode = 0444;
constexpr unsigned long kHostMsDos = 0;
constexpr unsigned long kHostUnix = 3;

}  // namespace

std::uint32_t ZipHost::mode(std::uint32_t externalAttributes) const {
    return externalAttributes >> 16;
}

bool ZipHost::isDirectory(std::uint32_t externalAttributes) const {
    return (mode(externalAttributes) & kTypeMask) == kTypeDirectory;
}

bool ZipHost::isSymlink(std::uint32_t externalAttributes) const {
    return (mode(externalAttributes) & kTypeMask) == kTypeSymlink;
}

std::uint32_t CZipHost_Win::mode(std::uint32_t externalAttributes) const {
    const bool directory = (externalAttributes & kDosDirectory) != 0;
    // The bits p are repeated for owner, group and others, then added to the read bits; 4 + 3 is
    // 7, so no digit carries. A writable file gives 0222 + 0444 = 0666, a read-only directory 0111
    // + 040444 = 040555.
    const std::uint32_t p = ((externalAttributes & kDosReadOnly) ? 0u : 2u) + (directory ? 1u : 0u);
    return p + p * 8 + p * 64 + (directory ? kDosDirMode : kDosFileMode);
}

const ZipHost& ZipHost::forVersionMadeBy(unsigned long versionMadeBy) {
    static const CZipHost_Win win;
    static const CZipHost_Unix unix;
    static const ZipHost other;
    switch ((versionMadeBy >> 8) & 0xFF) {
        case kHostMsDos:
            return win;
        case kHostUnix:
            return unix;
        default:
            return other;
    }
}

}  // namespace Launcher
