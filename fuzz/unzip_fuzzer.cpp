// Zip extraction of the input as a package into a fresh destination; afterwards nothing may
// lie outside it and no link in it may point out of it.
#include <set>
#include <string>
#include <system_error>

#include "apply/unzip.h"
#include "config/storage_layout.h"
#include "fuzz/fuzz_support.h"
#include "platform/path.h"
#include "platform/seam/platform_seam.h"

namespace {

namespace fs = std::filesystem;

// The space check would refuse archives that declare huge entries before reading them.
constexpr std::uint64_t kPretendedFreeBytes = std::uint64_t(1) << 50;

bool inside(const fs::path& dest, const fs::path& path) {
    const fs::path relative = path.lexically_normal().lexically_relative(dest.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

void checkTree(const fs::path& root, const fs::path& dest, const fs::path& archive) {
    using fuzzsupport::require;
    std::error_code ec;
    std::set<fs::path> top;
    for (const auto& entry : fs::directory_iterator(root, ec))
        top.insert(entry.path());
    require(top == std::set<fs::path>{dest, archive}, "extraction wrote beside the destination");
    require(fs::is_directory(fs::symlink_status(dest)), "the destination is no longer a folder");
    for (auto it = fs::recursive_directory_iterator(dest, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink())
            continue;
        const fs::path target = fs::read_symlink(it->path(), ec);
        require(!ec && !target.is_absolute(), "a link points to an absolute path");
        require(inside(dest, it->path().parent_path() / target),
                "a link points out of the destination");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool once = [] {
        fuzzsupport::setUpProcess();
        platform::seam::setFreeBytes(kPretendedFreeBytes);
        return true;
    }();
    (void)once;

    const fs::path root = fuzzsupport::scratchDir() / "unzip";
    const fs::path dest = root / "dest";
    const fs::path archive = root / "package.zip";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(dest);
    fuzzsupport::writeBytes(archive, fuzzsupport::inputBytes(data, size));

    const std::wstring destDir = dest.wstring() + platform::kPathSeparator;
    Launcher::unzipPackage(archive.wstring().c_str(), destDir.c_str(), Launcher::launcherDir(),
                           nullptr);
    checkTree(root, dest, archive);

    // Read-only entries must not keep the next run from starting clean.
    for (auto it = fs::recursive_directory_iterator(dest, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_symlink())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
    fuzzsupport::dropQueuedEvents();
    return 0;
}
