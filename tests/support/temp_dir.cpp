/*
 * Makes uniquely named directories below the system's temporary folder and clears them away again,
 * and reads and writes whole fixture files; the symlink probe uses such a directory for itself.
 */
#include "tests/support/temp_dir.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

namespace testsupport {

// Tries once per process; the link's target need not exist, because is_symlink() looks at the link
// itself.
bool symlinksAvailable() {
    static const bool available = [] {
        TempDir dir;
        std::error_code ec;
        std::filesystem::create_symlink("target", dir.path() / "probe", ec);
        return !ec && std::filesystem::is_symlink(dir.path() / "probe", ec);
    }();
    return available;
}

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    // create_directory() returns false for a name that already exists, so a collision draws
    // another name and two tests never share a directory.
    for (;;) {
        std::ostringstream name;
        name << "launcher-test-" << rd() << "-" << counter++;
        path_ = base / name.str();
        std::error_code ec;
        if (std::filesystem::create_directory(path_, ec))
            break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make read-only fixtures removable.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // nofollow keeps a link's target outside the tree unchanged. The iterator enters a
        // directory on increment, after this has widened its permissions.
        std::filesystem::permissions(
            it->path(), std::filesystem::perms::owner_all,
            std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

std::wstring TempDir::dir() const {
    std::wstring d = path_.wstring();
    d += std::filesystem::path::preferred_separator;
    return d;
}

std::wstring TempDir::file(const std::string& relative) const {
    return (path_ / relative).wstring();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace testsupport
