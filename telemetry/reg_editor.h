#pragma once
// The registry helper: one open key of the current user's registry and the string-value read
// and write built on it, with their log lines.
#include <cstddef>
#include <string>

#include "platform/registry.h"
#include "util/owner.h"

namespace Launcher {

// The vendor's key below HKEY_CURRENT_USER; installer markers live in subkeys of it.
inline constexpr char kVendorRegistryKey[] = "Software\\Varnell";

class CRegEditor : public _Util::_TSmartVar<platform::RegistryKey> {
public:
    // Largest value read; a larger one reads as a failure.
    static constexpr std::size_t kMaxValueBytes = 64 * 1024;

    CRegEditor() : _TSmartVar(nullptr, &platform::closeRegistryKey) {}

    // Opens `path` below HKEY_CURRENT_USER for reading. 0 or the registry's error code.
    long openKey(const std::string& path);
    // Opens `path` for writing, creating it when missing. 0 or the registry's error code.
    long createKey(const std::string& path);
    // The REG_SZ value `name` of the open key, exactly as many bytes as stored (a stored
    // terminating NUL stays part of it). False for a missing value, another type or no data.
    bool getValue(const std::string& name, std::string& value);
    // Sets `name` to the REG_SZ data `bytes`. 0 or the registry's error code.
    long setValue(const std::string& name, const std::string& bytes);

    // The REG_SZ value `name` of key `path`, "" on any failure.
    static std::string readString(const std::string& path, const std::string& name);
    // Creates or opens key `path` and sets `name` to `bytes`. 0 or the registry's error code.
    static long writeString(const std::string& path, const std::string& name,
                            const std::string& bytes);
};

}  // namespace Launcher
