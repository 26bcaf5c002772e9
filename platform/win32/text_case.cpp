#include <windows.h>

#include <climits>

#include "platform/text.h"

namespace platform {

bool equalsIgnoreCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size())
        return false;
    if (a.empty())
        return true;
    if (a.size() > static_cast<size_t>(INT_MAX))
        return false;
    // The system's own file-name comparison: every letter folded by its upper-case table,
    // whatever the C runtime's locale is.
    const int n = static_cast<int>(a.size());
    return CompareStringOrdinal(a.data(), n, b.data(), n, TRUE) == CSTR_EQUAL;
}

}  // namespace platform
