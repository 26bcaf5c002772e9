#pragma once
// Process environment.
#include <map>
#include <optional>
#include <string>

namespace platform {

std::optional<std::string> getEnv(const char* name);
std::optional<std::wstring> getEnvWide(const wchar_t* name);
// Sets a variable of this process (inherited by children); null or empty value removes it.
bool setEnv(const std::wstring& name, const std::wstring* value);
bool unsetEnv(const std::wstring& name);

}  // namespace platform
