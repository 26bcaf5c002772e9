#pragma once
// The brand configuration: which brand, client, site, environment and architecture this
// launcher serves. Loaded once at start; read-only afterwards.
#include <string>

#include "config/json_mapper.h"
#include "util/singleton.h"

namespace Launcher {

enum EnvironmentKind : int { env_invalid = 0, env_live = 1, env_uat = 2, env_test = 3, env_dr = 4 };

class Config : public CJsonMapper, public _Util::TSingletone<Config> {
public:
    // Members in declaration order; the eleven strings are bound under "config".
    int environmentKind = env_invalid;
    std::string brandId;
    std::string clientId;
    std::string siteId;
    std::string pathId;
    std::string environment;
    std::string name;
    std::string appLoaderArch;
    std::string language;
    std::string tag;
    std::string arch;
    // Every this many starts run the full check of the installed files ("", "0": never).
    std::string fullCheckEvery;
    std::wstring storageId;
    bool isAutoDetectAppLoaderArch = false;

    // Empty; the process-wide one is Config::instance(). Tests build their own.
    Config();
    ~Config() override;

    // The base apply, then validation (INVALID_BRAND, INVALID_ENVIRONMENT) and the derived
    // values: canonical environment, upper-cased brand, defaults, storageId, architecture.
    RESULT_CODE apply(const MemberGetter& getter) override;
    // appLoaderArch := a configured arch other than "unified", else the detected one.
    void resolveAppLoaderArch();
};

// The folder suffix of an environment kind: "" for live, else "_" + the upper-cased name.
std::string environmentSuffix(int kind, const std::string& environment);

}  // namespace Launcher
