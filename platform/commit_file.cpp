// The durable replace of a file, written once over the facility calls of every platform.
#include "platform/files.h"
#include "platform/path.h"

namespace platform {

bool commitFile(const std::wstring& from, const std::wstring& to, SysError& err) {
    if (!movePath(from, to, err))
        return false;
    size_t end = to.size();
    while (end > 0 && !isPathSeparator(to[end - 1]))
        --end;
    SysError ignored;
    syncDirectory(end > 0 ? to.substr(0, end) : std::wstring(L"."), ignored);
    return true;
}

}  // namespace platform
