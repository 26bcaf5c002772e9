/*
 * Opens, reads, writes and closes keys under HKEY_CURRENT_USER through the registry's narrow
 * calls. Paths and value names first pass through ansiName, and failures come back as a SysError
 * built from a Windows error code. Both open functions share openKey and both readers share
 * readWhole, which takes off the terminating NUL that writeRegistryValue puts on strings. A
 * RegistryKey is a heap object owned by the caller, who hands it to closeRegistryKey once when
 * done.
 */
#include "platform/registry.h"

#include <windows.h>

#include <new>

#include "platform/os.h"
#include "platform/win32/native.h"

namespace platform {

struct RegistryKeyHandle {
    HKEY key = nullptr;
};

namespace {

// Values are read whole; a larger one is not read at all.
constexpr DWORD kMaxValueBytes = 1024 * 1024;

SysError ok() {
    return SysError{};
}

// Registry calls return their error code instead of setting the thread's last error, so the code
// is passed on explicitly.
SysError status(LSTATUS code) {
    return code == ERROR_SUCCESS ? ok() : win32::lastError(static_cast<DWORD>(code));
}

// Key and value names in the system's ANSI code page, as the registry's narrow calls take
// them. A name that the code page cannot hold exactly is refused.
bool ansiName(const std::wstring& name, std::string& out) {
    out.clear();
    // An empty name is valid: for a value it selects the key's default value.
    if (name.empty())
        return true;
    BOOL lossy = FALSE;
    // Without WC_NO_BEST_FIT_CHARS a character missing from the code page could turn into a
    // lookalike, and the name would reach a different key or value.
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.data(),
                                      static_cast<int>(name.size()), nullptr, 0, nullptr, &lossy);
    if (n <= 0 || lossy)
        return false;
    out.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.data(), static_cast<int>(name.size()),
                        out.data(), n, nullptr, &lossy);
    return !lossy;
}

// Only these two types have their NUL added and removed; REG_MULTI_SZ and binary data pass through
// as raw bytes.
bool isStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

// The whole value: type and bytes, a string's terminating NUL removed.
SysError readWhole(RegistryKey key, const std::wstring& name, std::size_t capacity, DWORD& type,
                   std::string& data) {
    data.clear();
    if (!key)
        return win32::lastError(ERROR_INVALID_HANDLE);
    std::string ansi;
    if (!ansiName(name, ansi))
        return win32::lastError(ERROR_FILE_NOT_FOUND);
    const char* valueName = ansi.empty() ? nullptr : ansi.c_str();
    // The size is asked for first and the data read second, so another process can enlarge the
    // value in between. Each retry asks again; after four failures the caller gets
    // ERROR_MORE_DATA.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = 0;
        LSTATUS rc = RegQueryValueExA(key->key, valueName, nullptr, &type, nullptr, &size);
        if (rc != ERROR_SUCCESS)
            return status(rc);
        if (size > kMaxValueBytes)
            return win32::lastError(ERROR_MORE_DATA);
        std::string bytes(size, '\0');
        rc = RegQueryValueExA(key->key, valueName, nullptr, &type,
                              reinterpret_cast<BYTE*>(bytes.data()), &size);
        if (rc == ERROR_MORE_DATA)
            continue;  // it grew between the two calls
        if (rc != ERROR_SUCCESS)
            return status(rc);
        // The second call may deliver fewer bytes than the first announced, so the buffer is cut
        // to what arrived.
        bytes.resize(size);
        if (isStringType(type) && !bytes.empty() && bytes.back() == '\0')
            bytes.pop_back();
        // The capacity is compared without the NUL: "abc" is stored as 4 bytes and fits a capacity
        // of 3.
        if (bytes.size() > capacity)
            return win32::lastError(ERROR_MORE_DATA);
        data.swap(bytes);
        return ok();
    }
    return win32::lastError(ERROR_MORE_DATA);
}

SysError openKey(const std::wstring& path, RegistryKey& key, bool create) {
    key = nullptr;
    std::string ansi;
    if (!ansiName(path, ansi))
        return win32::lastError(ERROR_FILE_NOT_FOUND);
    // The path is relative to HKEY_CURRENT_USER, and the registry does not accept a leading
    // backslash in a subkey name.
    while (!ansi.empty() && ansi.front() == '\\')
        ansi.erase(0, 1);
    HKEY h = nullptr;
    // A key that was only opened has read access, so writing needs a handle from
    // createRegistryKey.
    LSTATUS rc = create ? RegCreateKeyExA(HKEY_CURRENT_USER, ansi.c_str(), 0, nullptr,
                                          REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                                          &h, nullptr)
                        : RegOpenKeyExA(HKEY_CURRENT_USER, ansi.c_str(), 0, KEY_READ, &h);
    if (rc != ERROR_SUCCESS)
        return status(rc);
    key = new (std::nothrow) RegistryKeyHandle{h};
    if (!key) {
        RegCloseKey(h);
        return win32::lastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return ok();
}

}  // namespace

SysError os::openRegistryKey(const std::wstring& path, RegistryKey& key) {
    return openKey(path, key, false);
}

SysError os::createRegistryKey(const std::wstring& path, RegistryKey& key) {
    return openKey(path, key, true);
}

void closeRegistryKey(RegistryKey key) {
    if (!key)
        return;
    RegCloseKey(key->key);
    delete key;
}

SysError os::queryRegistryValue(RegistryKey key, const std::wstring& name,
                                RegistryValueInfo& info) {
    info = RegistryValueInfo{};
    DWORD type = REG_NONE;
    std::string data;
    if (SysError err = readWhole(key, name, kMaxValueBytes, type, data); err.failed())
        return err;
    info.type = type;
    info.size = data.size();
    return ok();
}

SysError os::readRegistryValue(RegistryKey key, const std::wstring& name, std::size_t capacity,
                               RegistryValueInfo& info, std::string& data) {
    info = RegistryValueInfo{};
    data.clear();
    DWORD type = REG_NONE;
    if (SysError err = readWhole(key, name, capacity, type, data); err.failed())
        return err;
    info.type = type;
    info.size = data.size();
    return ok();
}

SysError os::writeRegistryValue(RegistryKey key, const std::wstring& name, unsigned long type,
                                const std::string& bytes) {
    if (!key)
        return win32::lastError(ERROR_INVALID_HANDLE);
    std::string ansi;
    if (!ansiName(name, ansi))
        return win32::lastError(ERROR_INVALID_NAME);
    // Strings are stored with their terminating NUL, as every reader expects.
    std::string stored = bytes;
    if (isStringType(type))
        stored.push_back('\0');
    // The limit counts the added NUL, so the longest string is 1048575 bytes and readWhole can
    // still read it back.
    if (stored.size() > kMaxValueBytes)
        return win32::lastError(ERROR_INVALID_PARAMETER);
    return status(RegSetValueExA(key->key, ansi.empty() ? nullptr : ansi.c_str(), 0, type,
                                 reinterpret_cast<const BYTE*>(stored.data()),
                                 static_cast<DWORD>(stored.size())));
}

// Also the code for a path or value name that the code page cannot hold, so on reading such a name
// looks like a missing one.
long registryNotFoundCode() {
    return ERROR_FILE_NOT_FOUND;
}

long registryMoreDataCode() {
    return ERROR_MORE_DATA;
}

}  // namespace platform
