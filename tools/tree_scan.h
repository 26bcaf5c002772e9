#pragma once
// The one walk over a folder tree of the publisher tools.
#include <filesystem>
#include <functional>
#include <string>

namespace tools {

// An entry's path below the tree's root, with "/" separators, as UTF-8 text.
std::string relativeText(const std::filesystem::path& full, const std::filesystem::path& root);

// Calls `visit` for every entry below `root` (links are reported, not followed) with its full
// path, its relative text and its status. False with `error` set when `root` is not a folder,
// when it cannot be read, or when `visit` returns false (which sets `error` itself).
using TreeVisitor = std::function<bool(const std::filesystem::path& full, const std::string& rel,
                                       const std::filesystem::file_status& status)>;
bool walkTree(const std::filesystem::path& root, const TreeVisitor& visit, std::string& error);

}  // namespace tools
