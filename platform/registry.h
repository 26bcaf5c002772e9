#pragma once
// The current user's registry: keys named by backslash-separated paths, values with a type
// and exact data bytes. No call throws; every call reports the system's error code.
#include <cstddef>
#include <string>

#include "platform/error.h"

namespace platform {

// One open key; opaque. Every key that an open or create call returned is closed with
// closeRegistryKey.
struct RegistryKeyHandle;
using RegistryKey = RegistryKeyHandle*;

// Value types, numbered as the Windows registry numbers them.
inline constexpr unsigned long kRegistryNone = 0;
inline constexpr unsigned long kRegistryString = 1;  // REG_SZ

struct RegistryValueInfo {
    unsigned long type = kRegistryNone;
    std::size_t size = 0;
};

// Opens an existing key below the current user's root for reading. A missing key reports
// registryNotFoundCode().
SysError openRegistryKey(const std::wstring& path, RegistryKey& key);
// Opens a key for writing, creating it and its missing parents.
SysError createRegistryKey(const std::wstring& path, RegistryKey& key);
void closeRegistryKey(RegistryKey key);

// Type and data size of a value. A missing value reports registryNotFoundCode().
SysError queryRegistryValue(RegistryKey key, const std::wstring& name, RegistryValueInfo& info);
// Type and data of a value, at most `capacity` bytes: a larger value reports
// registryMoreDataCode() and leaves `data` empty. `info.size` is the number of bytes read.
SysError readRegistryValue(RegistryKey key, const std::wstring& name, std::size_t capacity,
                           RegistryValueInfo& info, std::string& data);
// Replaces the value (or creates it) with exactly `bytes` of type `type`; a reader sees the
// old value or the new one, never a part.
SysError writeRegistryValue(RegistryKey key, const std::wstring& name, unsigned long type,
                            const std::string& bytes);

long registryNotFoundCode();
long registryMoreDataCode();

}  // namespace platform
