/*
 * Expands double-brace tokens by running one replaceAll pass per known token over the caller's
 * string, with values read from the Config singleton, the registered version source, build
 * constants and the clock. substitutedCopy wraps this for callers holding a C string. The version
 * source is a function-local static, so it exists on first use whichever file asks first.
 * setProcessEnv stands apart and only normalises its arguments for the platform call.
 */
#include "config/placeholders.h"

#include <cstring>

#include "config/config.h"
#include "core/build_info.h"
#include "platform/env.h"
#include "platform/system.h"

namespace Launcher {
namespace {

LauncherVersionSource& launcherVersionSource() {
    static LauncherVersionSource source;
    return source;
}

}  // namespace

void replaceAll(std::string& text, const char* token, const char* value) {
    if (!token || !*token)
        return;
    const size_t tokenLength = std::strlen(token);
    const std::string replacement = value ? value : "";
    size_t pos = text.find(token, 0, tokenLength);
    // The search resumes after the inserted text, so a value that contains its own token cannot
    // loop: replacing "a" by "aa" in "aba" gives "aabaa" and ends.
    while (pos != std::string::npos) {
        text.replace(pos, tokenLength, replacement);
        pos = text.find(token, pos + replacement.size(), tokenLength);
    }
}

void setLauncherVersionSource(LauncherVersionSource source) {
    launcherVersionSource() = std::move(source);
}

// The passes run in sequence, so a token inside an inserted value is still expanded if its own
// pass comes later: "{{os}}" within brandName is replaced, "{{clientId}}" there is not.
void substitutePlaceholders(std::string& text) {
    const Config& config = Config::instance();
    const LauncherVersionSource& versionSource = launcherVersionSource();
    // An empty std::function throws when called, hence the test before the call.
    const std::string launcherVersion = versionSource ? versionSource() : std::string();
    replaceAll(text, "{{clientId}}", config.clientId.c_str());
    replaceAll(text, "{{brandId}}", config.brandId.c_str());
    replaceAll(text, "{{brandName}}", config.name.c_str());
    replaceAll(text, "{{pathId}}", config.pathId.c_str());
    replaceAll(text, "{{siteId}}", config.siteId.c_str());
    replaceAll(text, "{{language}}", config.language.c_str());
    replaceAll(text, "{{environment}}", config.environment.c_str());
    replaceAll(text, "{{architecture}}", config.arch.c_str());
    replaceAll(text, "{{appLoaderArch}}", config.appLoaderArch.c_str());
    replaceAll(text, "{{launcherVersion}}", launcherVersion.c_str());
    replaceAll(text, "{{ciBuildVersion}}", kBuildVersion);
    const std::string now = std::to_string(platform::wallClockNow().seconds);
    replaceAll(text, "{{timestamp}}", now.c_str());
    replaceAll(text, "{{os}}", kOsCode);
    replaceAll(text, "{{schemeVersion}}", kSchemeVersion);
}

std::string substitutedCopy(const char* source) {
    if (!source)
        return std::string();
    std::string text = source;
    substitutePlaceholders(text);
    return text;
}

bool setProcessEnv(const wchar_t* name, const wchar_t* value) {
    if (!name || !*name)
        return false;
    std::wstring v = value ? value : L"";
    return platform::setEnv(name, &v);
}

}  // namespace Launcher
