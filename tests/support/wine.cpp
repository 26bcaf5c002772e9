/*
 * Looks for the wine_get_version export in ntdll once and keeps the answer for the process.
 */
#include "tests/support/wine.h"

#include "platform/library.h"

namespace testsupport {

bool underWine() {
    static const bool wine = [] {
        platform::LibraryHandle ntdll = platform::loadLibrary(L"ntdll.dll");
        return ntdll && platform::librarySymbol(ntdll, "wine_get_version");
    }();
    return wine;
}

}  // namespace testsupport
