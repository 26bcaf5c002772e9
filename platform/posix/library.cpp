/*
 * Loads shared libraries by a platform-neutral name, which libraryFileName turns into the lib*.so
 * form, and looks up symbols in them.
 */
#include "platform/library.h"

#include <dlfcn.h>

#include "platform/os.h"
#include "platform/posix/native.h"
#include "platform/system.h"
#include "platform/text.h"

namespace platform {
namespace {

constexpr const wchar_t kWindowsSuffix[] = L".dll";

// dlerror describes the latest failure and clears it, so this must run before any other dl call.
// The code is a fixed ENOENT, since dlopen gives only text.
SysError dlError() {
    SysError err;
    err.code = ENOENT;
    const char* text = dlerror();
    err.text = text ? text : "cannot load library";
    return err;
}

}  // namespace

// Only the last path component is changed: "plugins/foo.dll" becomes "plugins/libfoo.so". A name
// that is just ".dll" keeps it, as removing it would leave nothing.
std::wstring libraryFileName(const std::wstring& name) {
    std::wstring base = name;
    const size_t suffix = sizeof(kWindowsSuffix) / sizeof(wchar_t) - 1;
    if (base.size() > suffix && endsWithIgnoreCase(base, kWindowsSuffix))
        base.resize(base.size() - suffix);
    size_t slash = base.rfind(L'/');
    size_t at = slash == std::wstring::npos ? 0 : slash + 1;
    return base.substr(0, at) + L"lib" + base.substr(at) + L".so";
}

LibraryHandle os::loadLibrary(const std::wstring& name, SysError* err) {
    const std::wstring file = libraryFileName(name);
    // The launcher's own directory first, so that the copy shipped beside it wins.
    std::wstring self = platform::modulePath();
    size_t slash = self.rfind(L'/');
    // A name with a folder in it is used as given. If the copy beside the program does not load,
    // the system's own search follows.
    if (slash != std::wstring::npos && file.find(L'/') == std::wstring::npos) {
        std::wstring beside = self.substr(0, slash + 1) + file;
        if (void* h = dlopen(posix::native(beside).c_str(), RTLD_NOW | RTLD_LOCAL))
            return static_cast<LibraryHandle>(h);
    }
    if (void* h = dlopen(posix::native(file).c_str(), RTLD_NOW | RTLD_LOCAL))
        return static_cast<LibraryHandle>(h);
    if (err)
        *err = dlError();
    return nullptr;
}

void* librarySymbol(LibraryHandle library, const char* symbol) {
    if (!library || !symbol)
        return nullptr;
    return dlsym(static_cast<void*>(library), symbol);
}

}  // namespace platform
