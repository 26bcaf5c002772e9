#include "platform/resource.h"

#include <windows.h>

namespace platform {

std::string_view moduleResource(int id) {
    // Resources stay mapped while the module is loaded: the view lives as long as the process.
    HRSRC info = FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!info)
        return std::string_view();
    HGLOBAL loaded = LoadResource(nullptr, info);
    const DWORD size = SizeofResource(nullptr, info);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data || size == 0)
        return std::string_view();
    return std::string_view(static_cast<const char*>(data), size);
}

}  // namespace platform
