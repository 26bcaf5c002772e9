/*
 * Creates GUIDs and their text through the system's RPC runtime, and reads the serial number of
 * the volume that holds the Windows folder.
 */
#include "platform/identity.h"

#include <rpc.h>
#include <windows.h>

#include <cstring>

#include "platform/os.h"
#include "platform/win32/native.h"

namespace platform {

SysError os::createGuid(Guid& out) {
    static_assert(sizeof(UUID) == sizeof(Guid));
    UUID uuid;
    const RPC_STATUS status = UuidCreate(&uuid);
    // A local-only UUID is accepted as well; it is unique on this computer but not guaranteed to
    // be elsewhere.
    if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY)
        return win32::lastError(static_cast<DWORD>(status));
    std::memcpy(out.data(), &uuid, out.size());
    return SysError{};
}

std::string guidText(const Guid& guid) {
    // The system's text of the GUID structure the bytes hold: its first three fields are
    // little-endian numbers.
    UUID uuid;
    std::memcpy(&uuid, guid.data(), sizeof uuid);
    RPC_CSTR text = nullptr;
    if (UuidToStringA(&uuid, &text) != RPC_S_OK || !text)
        return std::string();
    std::string out(reinterpret_cast<const char*>(text));
    // The RPC runtime allocated the text, so it is freed with its own function after the copy.
    RpcStringFreeA(&text);
    return out;
}

std::optional<std::uint32_t> os::systemVolumeSerial() {
    wchar_t windows[MAX_PATH] = {};
    const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return std::nullopt;
    // For `C:\Windows` this is `C:\`; GetVolumeInformationW requires the trailing backslash.
    const wchar_t root[] = {windows[0], L':', L'\\', 0};
    DWORD serial = 0;
    if (!GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
        return std::nullopt;
    return static_cast<std::uint32_t>(serial);
}

}  // namespace platform
