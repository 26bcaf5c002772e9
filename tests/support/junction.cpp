/*
 * Creates an NTFS junction for tests that need a directory link. On Windows an empty directory is
 * made first and then turned into a junction by attaching a mount-point reparse buffer, put
 * together by hand. Elsewhere the function just reports failure. The reason for a failure goes
 * into `why`, which is left alone on success.
 */
#include "tests/support/junction.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h:
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <vector>
#endif

namespace testsupport {

#ifdef _WIN32
bool makeJunction(const std::filesystem::path& link, const std::filesystem::path& target,
                  std::string& why) {
    std::error_code ec;
    // create_directory also returns false for a directory that is already there, so an existing
    // one is never converted.
    if (!std::filesystem::create_directory(link, ec)) {
        why = "cannot create " + link.string() + ": " + ec.message();
        return false;
    }
    // Windows opens a directory only with the backup flag; the reparse flag addresses the
    // directory itself, not a link's target.
    HANDLE h = CreateFileW(link.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = "cannot open " + link.string();
        return false;
    }
    // The mount-point form of the driver kit's REPARSE_DATA_BUFFER: the substitute name (the
    // target in NT form) and the print name, each ending with a NUL.
    const std::wstring print = std::filesystem::absolute(target).wstring();
    const std::wstring substitute = L"\\??\\" + print;
    const std::size_t substituteBytes = substitute.size() * sizeof(wchar_t);
    const std::size_t printBytes = print.size() * sizeof(wchar_t);
    const std::size_t pathBytes = substituteBytes + printBytes + 2 * sizeof(wchar_t);
    constexpr std::size_t kHeader = 8;            // tag, data length, reserved
    constexpr std::size_t kMountPointHeader = 8;  // the four name offsets and lengths
    // Zero filling supplies the reserved field and both closing NULs.
    std::vector<unsigned char> data(kHeader + kMountPointHeader + pathBytes, 0);
    auto put16 = [&](std::size_t at, std::size_t v) {
        const USHORT u = static_cast<USHORT>(v);
        std::memcpy(&data[at], &u, sizeof u);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(&data[0], &tag, sizeof tag);
    // The length leaves out the first 8 bytes. For the target C:\t the names take 16 and 8 bytes,
    // so pathBytes is 28, this field 36, and the print name starts at 18.
    put16(4, kMountPointHeader + pathBytes);
    put16(8, 0);
    put16(10, substituteBytes);
    put16(12, substituteBytes + sizeof(wchar_t));
    put16(14, printBytes);
    std::memcpy(&data[16], substitute.data(), substituteBytes);
    std::memcpy(&data[16 + substituteBytes + sizeof(wchar_t)], print.data(), printBytes);
    DWORD returned = 0;
    const BOOL ok =
        DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                        nullptr, 0, &returned, nullptr);
    // Read before CloseHandle, which may overwrite the error.
    const DWORD error = GetLastError();
    CloseHandle(h);
    if (!ok) {
        why = "this system makes no junctions (error " + std::to_string(error) + ")";
        // The handle allows no sharing, so the directory can be removed only after it is closed.
        std::filesystem::remove(link, ec);
        return false;
    }
    return true;
}
#else
bool makeJunction(const std::filesystem::path&, const std::filesystem::path&, std::string& why) {
    why = "junctions are Windows' own";
    return false;
}
#endif

}  // namespace testsupport
