// Path text rules of the file operations: the parent of a path and link target normalisation.
#include <algorithm>

#include "apply/file_ops.h"
#include "platform/path.h"

namespace Launcher {

std::wstring parentPath(const std::wstring& path) {
    if (path.size() < 2)
        return std::wstring();
    // Starting before the last character keeps a directory's own final separator out.
    for (size_t i = path.size() - 1; i-- > 0;) {
        if (platform::isPathSeparator(path[i]))
            return path.substr(0, i + 1);
    }
    return std::wstring();
}

std::wstring normalizeLinkTarget(const std::wstring& target) {
    const size_t root = std::min(platform::rootNameLength(target), target.size());
    std::wstring out;
    out.reserve(target.size());
    for (size_t i = 0; i < root; ++i)
        out += target[i] == L'/' ? platform::kPathSeparator : target[i];
    bool inRun = false;
    for (size_t i = root; i < target.size(); ++i) {
        if (platform::isPathSeparator(target[i])) {
            if (!inRun)
                out += platform::kPathSeparator;
            inRun = true;
        } else {
            out += target[i];
            inRun = false;
        }
    }
    return out;
}

}  // namespace Launcher
