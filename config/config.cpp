#include "config/config.h"

#include <cctype>

#include "core/strings.h"
#include "platform/system.h"
#include "platform/text.h"

namespace Launcher {
namespace {

std::string asciiUpper(std::string text) {
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The kind of an environment name, matched without regard to ASCII case; 0 when unknown.
int environmentKindOf(const std::string& environment, const char** canonical) {
    static constexpr const char* kNames[] = {"live", "uat", "test", "dr"};
    for (int i = 0; i < 4; ++i) {
        if (platform::asciiEqualsIgnoreCase(environment, kNames[i])) {
            *canonical = kNames[i];
            // The order of kNames must match EnvironmentKind: "uat" at index 1 gives env_uat, 2.
            return i + 1;
        }
    }
    return env_invalid;
}

}  // namespace

Config::Config() {
    bind(&brandId, "config", "brandId");
    bind(&clientId, "config", "clientId");
    bind(&siteId, "config", "siteId");
    bind(&pathId, "config", "pathId");
    bind(&environment, "config", "environment");
    bind(&name, "config", "name");
    bind(&appLoaderArch, "config", "appLoaderArch");
    bind(&language, "config", "language");
    bind(&tag, "config", "tag");
    bind(&arch, "config", "arch");
    bind(&fullCheckEvery, "config", "fullCheckEvery");
}

Config::~Config() = default;

std::string environmentSuffix(int kind, const std::string& environment) {
    if (kind == env_live)
        return std::string();
    return "_" + asciiUpper(environment);
}

RESULT_CODE Config::apply(const MemberGetter& getter) {
    // The base assigns members before validation, so a failure below leaves the new values in
    // place.
    RESULT_CODE r = CJsonMapper::apply(getter);
    if (r != SUCCESS)
        return r;
    if (brandId.empty())
        return INVALID_BRAND;
    if (environment.empty()) {
        environmentKind = env_live;
        environment = "live";
    } else {
        const char* canonical = nullptr;
        environmentKind = environmentKindOf(environment, &canonical);
        if (environmentKind == env_invalid)
            return INVALID_ENVIRONMENT;
        environment = canonical;
    }
    brandId = asciiUpper(brandId);
    // Runs after the upper-casing, so a defaulted name is upper-case too, while a configured one
    // keeps its spelling.
    if (name.empty())
        name = brandId;
    if (language.empty())
        language = "en";
    // A pathId is used unchanged. Otherwise clientId "abc" gives "abc" for live and "abc_UAT" for
    // uat.
    storageId = fromUtf8(pathId.empty() ? clientId + environmentSuffix(environmentKind, environment)
                                        : pathId);
    resolveAppLoaderArch();
    return SUCCESS;
}

void Config::resolveAppLoaderArch() {
    if (!arch.empty() && !platform::asciiEqualsIgnoreCase(arch, "unified")) {
        appLoaderArch = arch;
        isAutoDetectAppLoaderArch = false;
        return;
    }
    isAutoDetectAppLoaderArch = true;
    appLoaderArch = platform::runsX64Programs() ? "x64" : "x86";
}

}  // namespace Launcher
