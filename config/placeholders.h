#pragma once
// Expansion of the double-brace tokens in URL and path templates, and the launcher's own
// environment.
#include <functional>
#include <string>

namespace Launcher {

// The scheme of the URL configuration this launcher speaks.
inline constexpr const char kSchemeVersion[] = "v1.4";
// The platform code of the manifests and requests, lower case.
inline constexpr const char kOsCode[] = "win";

// Replaces every occurrence of `token` by `value` (null counts as ""); the inserted text is
// never searched again. A null or empty token changes nothing.
void replaceAll(std::string& text, const char* token, const char* value);

// Expands the global tokens ({{clientId}} .. {{schemeVersion}}) from the brand configuration,
// the launcher's version record, the build version and the clock. Does not load the
// configuration. Unknown tokens stay as written.
void substitutePlaceholders(std::string& text);
// A copy of `source` after substitutePlaceholders; "" for null.
std::string substitutedCopy(const char* source);

// Where {{launcherVersion}} comes from: the version of the launcher's own version record.
// Set once at start, before other threads run; until then the token expands to "".
using LauncherVersionSource = std::function<std::string()>;
void setLauncherVersionSource(LauncherVersionSource source);

// Sets `name` to `value` in the launcher's own environment, inherited by processes it
// starts; an empty or null value removes the variable. False when the runtime refused.
bool setProcessEnv(const wchar_t* name, const wchar_t* value);

}  // namespace Launcher
