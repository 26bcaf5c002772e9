#include "tools/zip_wide_path.h"

#include <cstdio>
#include <string>

#include "platform/files.h"

namespace Launcher {
namespace {

// stdio buffer of the archive the publisher writes with minizip.
constexpr std::size_t kArchiveBuffer = 256 * 1024;

voidpf ZCALLBACK openWidePath(voidpf, const void* filename, int mode) {
    if (!filename)
        return nullptr;
    const char* how = nullptr;
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ)
        how = "rb";
    else if (mode & ZLIB_FILEFUNC_MODE_EXISTING)
        how = "r+b";
    else if (mode & ZLIB_FILEFUNC_MODE_CREATE)
        how = "wb";
    if (!how)
        return nullptr;
    std::FILE* f = platform::openFile(static_cast<const wchar_t*>(filename), how);
    if (f)
        std::setvbuf(f, nullptr, _IOFBF, kArchiveBuffer);
    return f;
}

}  // namespace

void fillWidePathFileFunctions(zlib_filefunc64_def* functions) {
    fill_fopen64_filefunc(functions);
    functions->zopen64_file = &openWidePath;
}

}  // namespace Launcher
