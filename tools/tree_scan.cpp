/*
 * Walks a folder tree and hands its entries to a callback. One error_code is reused by every
 * filesystem step, and a failure in the walk ends the loop and is reported after it.
 */
#include "tools/tree_scan.h"

namespace tools {
namespace fs = std::filesystem;

std::string relativeText(const fs::path& full, const fs::path& root) {
    // Purely textual, so no link is resolved: "a/b/c" under "a" gives "b/c".
    const std::u8string text = full.lexically_relative(root).generic_u8string();
    return std::string(text.begin(), text.end());
}

bool walkTree(const fs::path& root, const TreeVisitor& visit, std::string& error) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        error = "not a directory: " + root.string();
        return false;
    }
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (ec)
            break;
        if (!visit(it->path(), relativeText(it->path(), root), st))
            return false;
    }
    // The loop also ends on an error, so only ec tells a finished walk from a broken one.
    if (ec) {
        error = "cannot read " + root.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace tools
