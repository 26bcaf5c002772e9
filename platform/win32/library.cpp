/*
 * Loads DLLs, trying the folder of the running module before the system's search order, and looks
 * up their symbols.
 */
#include "platform/library.h"

#include <windows.h>

#include "platform/os.h"
#include "platform/system.h"
#include "platform/win32/native.h"

namespace platform {

std::wstring libraryFileName(const std::wstring& name) {
    return name;
}

LibraryHandle os::loadLibrary(const std::wstring& name, SysError* err) {
    const std::wstring file = libraryFileName(name);
    // The copy shipped beside the launcher first, by its full path.
    const std::wstring dir = win32::folderOf(platform::modulePath());
    // A name with a separator, such as `sub\a.dll`, already says where to look and skips this
    // attempt.
    if (!dir.empty() && file.find_first_of(L"\\/") == std::wstring::npos) {
        if (HMODULE h = LoadLibraryW((dir + file).c_str()))
            return reinterpret_cast<LibraryHandle>(h);
    }
    if (HMODULE h = LoadLibraryW(file.c_str()))
        return reinterpret_cast<LibraryHandle>(h);
    // Reports the second attempt only; the first one's error is not kept.
    if (err)
        *err = win32::lastError();
    return nullptr;
}

void* librarySymbol(LibraryHandle library, const char* symbol) {
    if (!library || !symbol)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), symbol));
}

}  // namespace platform
