#pragma once
// Builds a directory patch (expapply/FORMAT.md) that turns the tree `oldDir` into `newDir`.
#include <cstdint>
#include <filesystem>
#include <string>

namespace tools {

struct PatchBuildOptions {
    int level = 19;        // zstd level of every payload
    unsigned threads = 0;  // compression threads; 0: up to 4, as the machine allows
};

struct PatchBuildStats {
    std::uint32_t added = 0, patched = 0, deleted = 0, unchanged = 0;
    std::uint32_t dirsMade = 0, dirsRemoved = 0;
    std::uint64_t patchBytes = 0;
};

// Writes the patch to `out` (through a temporary name beside it). False with a message in
// `error` when a tree cannot be read, holds something other than files and directories, or
// the output cannot be written.
bool buildPatch(const std::filesystem::path& oldDir, const std::filesystem::path& newDir,
                const std::filesystem::path& out, const PatchBuildOptions& options,
                PatchBuildStats& stats, std::string& error);

}  // namespace tools
