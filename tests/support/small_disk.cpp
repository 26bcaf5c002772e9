/*
 * Runs the mount and umount commands through the shell and keeps the outcome in mounted_, which
 * resize() and the destructor check before they act.
 */
#include "tests/support/small_disk.h"

#include <cstdlib>

#include "platform/process.h"

namespace testsupport {
namespace {

// Closes the quote, adds an escaped one and reopens: it's becomes 'it'\''s'.
std::string quoted(const std::filesystem::path& p) {
    std::string out = "'";
    for (char c : p.string()) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

SmallDisk::SmallDisk(const std::filesystem::path& dir, std::uint64_t bytes) : dir_(dir) {
    if (!platform::isProcessElevated()) {
        reason_ = "mounting a small file system needs root";
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    mounted_ = run("mount -t tmpfs -o size=" + std::to_string(bytes) + " tmpfs " + quoted(dir_));
    if (!mounted_)
        reason_ = "the system refused to mount a tmpfs at " + dir_.string();
}

// The lazy unmount (-l) succeeds even while files there are still open.
SmallDisk::~SmallDisk() {
    if (mounted_)
        run("umount -l " + quoted(dir_));
}

bool SmallDisk::resize(std::uint64_t bytes) {
    return mounted_ && run("mount -o remount,size=" + std::to_string(bytes) + " " + quoted(dir_));
}

// Without a mount this reports the file system that holds dir_; an error counts as 0.
std::uint64_t SmallDisk::freeBytes() const {
    std::error_code ec;
    const std::filesystem::space_info info = std::filesystem::space(dir_, ec);
    return ec ? 0 : info.available;
}

}  // namespace testsupport
