#pragma once
// Sets or removes environment variables for one test (or one fixture) and restores every
// variable it touched when it goes out of scope.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/env.h"
#include "platform/registry.h"
#include "platform/seam/platform_seam.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { restore(); }

    // A null value removes the variable.
    void set(const std::wstring& name, const wchar_t* value) {
        if (!saved_.count(name))
            saved_[name] = platform::getEnvWide(name.c_str());
        std::wstring v = value ? value : L"";
        platform::setEnv(name, value ? &v : nullptr);
    }
    void set(const std::wstring& name, const std::wstring& value) { set(name, value.c_str()); }
    void restore() {
        for (auto& [name, value] : saved_)
            platform::setEnv(name, value ? &*value : nullptr);
        saved_.clear();
    }

private:
    std::map<std::wstring, std::optional<std::wstring>> saved_;
};

// A name made of a folder's path that the registry and the lock names can hold.
inline std::wstring nameOfFolder(const std::wstring& folder) {
    std::wstring name;
    for (wchar_t c : folder)
        name += (c == L'\\' || c == L'/' || c == L':') ? L'_' : c;
    return name;
}

// Gives the test a registry of its own for the lifetime of `env`. The POSIX registry stand-in
// keeps the current user's tree in "$XDG_CONFIG_HOME/hkcu": it is pointed at `configFolder`.
// Windows keeps it in the system's registry: the test double roots every key below
// "Software\LauncherTests\" and a name made of the folder's path (the same folder gives the
// same tree, in started processes too). Those keys stay behind in the user's registry.
inline void redirectRegistry(ScopedEnv& env, const std::wstring& configFolder) {
    env.set(L"XDG_CONFIG_HOME", configFolder);
#ifdef _WIN32
    env.set(platform::seam::kRegistryRootVariable,
            L"Software\\LauncherTests\\" + nameOfFolder(configFolder));
#endif
}

// The file of a value in the POSIX stand-in's tree below `configFolder`.
inline std::filesystem::path registryValueFile(const std::filesystem::path& configFolder,
                                               const std::string& key, const std::string& name) {
    std::filesystem::path file = configFolder / "hkcu";
    size_t start = 0;
    while (start <= key.size()) {
        size_t end = key.find('\\', start);
        if (end == std::string::npos)
            end = key.size();
        file /= key.substr(start, end - start);
        start = end + 1;
    }
    return file / name;
}

// Stores `bytes` as a string value of the redirected registry, bypassing the product's
// writers: the value's file in the POSIX stand-in's tree, the value itself on Windows.
inline void storeRegistryValue(const std::filesystem::path& configFolder, const std::string& key,
                               const std::string& name, const std::string& bytes) {
#ifdef _WIN32
    (void)configFolder;
    platform::RegistryKey handle = nullptr;
    if (platform::createRegistryKey(platform::wideFromUtf8(key), handle).failed())
        return;
    platform::writeRegistryValue(handle, platform::wideFromUtf8(name), platform::kRegistryString,
                                 bytes);
    platform::closeRegistryKey(handle);
#else
    const std::filesystem::path file = registryValueFile(configFolder, key, name);
    std::filesystem::create_directories(file.parent_path());
    writeFile(file, bytes);
#endif
}

// Gives the test named locks of its own for the lifetime of `env`: the POSIX locks are files
// in `runtimeFolder` (XDG_RUNTIME_DIR), the Windows mutexes get a name made of its path.
inline void isolateNamedLocks(ScopedEnv& env, const std::wstring& runtimeFolder) {
    env.set(L"XDG_RUNTIME_DIR", runtimeFolder);
    env.set(platform::seam::kLockScopeVariable, nameOfFolder(runtimeFolder) + L"_");
}

// The bytes a value of the redirected registry holds (empty when it is missing): the value's
// file in the POSIX stand-in's tree, the value itself on Windows.
inline std::string storedRegistryValue(const std::filesystem::path& configFolder,
                                       const std::string& key, const std::string& name) {
#ifdef _WIN32
    (void)configFolder;
    platform::RegistryKey handle = nullptr;
    if (platform::openRegistryKey(platform::wideFromUtf8(key), handle).failed())
        return std::string();
    platform::RegistryValueInfo info;
    std::string data;
    platform::readRegistryValue(handle, platform::wideFromUtf8(name), 1 << 20, info, data);
    platform::closeRegistryKey(handle);
    return data;
#else
    return readFile(registryValueFile(configFolder, key, name));
#endif
}

}  // namespace testsupport
