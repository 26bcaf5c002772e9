#pragma once
// How the external attributes of a zip entry are read, by the system that made the archive.
#include <cstdint>

namespace Launcher {

class ZipHost {
public:
    // Unix-style mode: the high 16 bits of the external attributes.
    virtual std::uint32_t mode(std::uint32_t externalAttributes) const;
    virtual bool isDirectory(std::uint32_t externalAttributes) const;
    virtual bool isSymlink(std::uint32_t externalAttributes) const;
    virtual ~ZipHost() = default;

    // The shared host for an entry's version-made-by field (its high byte is the system):
    // 0 MS-DOS -> CZipHost_Win, 3 Unix -> CZipHost_Unix, any other -> ZipHost.
    static const ZipHost& forVersionMadeBy(unsigned long versionMadeBy);
};

class CZipHost_Unix : public ZipHost {};

// MS-DOS attributes: read-only bit 0x01 and directory bit 0x10 make the mode; never a link.
class CZipHost_Win : public ZipHost {
public:
    std::uint32_t mode(std::uint32_t externalAttributes) const override;
};

}  // namespace Launcher
