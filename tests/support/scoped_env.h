#pragma once
// Sets or removes environment variables for one test (or one fixture) and restores every
// variable it touched when it goes out of scope.
#include <map>
#include <optional>
#include <string>

#include "platform/env.h"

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

// The POSIX registry stand-in keeps the current user's tree in "$XDG_CONFIG_HOME/hkcu": points
// it at `configFolder` for the helper's lifetime.
inline void redirectRegistry(ScopedEnv& env, const std::wstring& configFolder) {
    env.set(L"XDG_CONFIG_HOME", configFolder);
}

}  // namespace testsupport
