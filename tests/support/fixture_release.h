#pragma once
// Fixtures of a release on the CDN: file trees, their zip packages and patches (made with the
// patch builder of this build tree), digests and update manifests.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

// Relative path ("/" between levels) -> file content.
using FileTree = std::map<std::string, std::string>;

// `a` with the files of `b` added or replacing those of the same name.
inline FileTree merged(FileTree a, const FileTree& b) {
    for (const auto& [name, bytes] : b)
        a[name] = bytes;
    return a;
}

// Writes every file of the tree below `root`, creating directories.
void writeTree(const std::filesystem::path& root, const FileTree& tree);
// The regular files below `root` as a tree (directories and links are left out).
FileTree readTree(const std::filesystem::path& root);

// The bytes of a zip package holding the tree (Unix entries).
std::string zipPackage(const FileTree& tree);
// The file index of a package's bytes, as a publisher writes it: every file entry (no
// directories, no links) with its SHA-256 and its place in the package.
std::string fileIndexOf(const std::string& zipBytes);
// The bytes of a patch from `from` to `to`, made by the patch builder.
std::string patchPackage(const FileTree& from, const FileTree& to);

// Lower-case hexadecimal digests.
std::string sha256Hex(const std::string& bytes);
std::string sha1Hex(const std::string& bytes);
std::string md5Hex(const std::string& bytes);

struct ManifestItem {
    std::string file;
    std::int64_t size = 0;  // written as "size" when not negative
    std::string type;       // "rtp", "zip", or "" to leave "type" out
    std::string checksum;   // "" to leave "checksum" out

    // An item for `bytes`: its size, and its SHA-256 when `withChecksum`.
    static ManifestItem of(const std::string& file, const std::string& bytes,
                           const std::string& type, bool withChecksum = true);
};

struct Manifest {
    std::string name;
    std::string version;
    std::string path = "{{currentPath}}/{{version}}";
    std::optional<ManifestItem> full = std::nullopt;
    // Written as "index" in the full item (with a full item only).
    std::optional<ManifestItem> fullIndex = std::nullopt;
    std::map<std::string, ManifestItem> from = {};

    // {"update":{...}} as the CDN serves it.
    std::string json() const;
};

}  // namespace testsupport
