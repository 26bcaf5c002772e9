#pragma once
// A small file system of its own at a directory (a tmpfs mount), so that a test can run out
// of disk space for real. Mounting needs root: where the tests do not run as root, or the
// system refuses the mount, `mounted()` is false and `reason()` says why (tests skip then).
#include <cstdint>
#include <filesystem>
#include <string>

namespace testsupport {

class SmallDisk {
public:
    // Mounts a tmpfs of `bytes` (rounded up to whole pages by the system) at `dir`, created
    // when missing.
    SmallDisk(const std::filesystem::path& dir, std::uint64_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    // Gives the mounted file system another size; its files stay.
    bool resize(std::uint64_t bytes);
    // The free bytes as the system reports them.
    std::uint64_t freeBytes() const;

private:
    std::filesystem::path dir_;
    bool mounted_ = false;
    std::string reason_;
};

}  // namespace testsupport
