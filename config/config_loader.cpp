/*
 * Loads the process-wide Config from a JSON file or from the embedded resource, where ini values
 * then override three members. The overrides come after Config::apply and so bypass its validation
 * and defaults.
 */
#include "config/config_loader.h"

#include "config/config.h"
#include "config/resources.h"
#include "config/storage_layout.h"
#include "core/strings.h"
#include "platform/profile.h"

namespace Launcher {

RESULT_CODE loadBrandConfigFile(const std::wstring& path) {
    return Config::instance().loadFile(path.c_str());
}

void applyLauncherIni(Config& config, const std::wstring& iniPath) {
    if (!iniPath.empty()) {
        struct Override {
            const wchar_t* key;
            std::string* member;
        };
        const Override overrides[] = {
            {L"language", &config.language}, {L"tag", &config.tag}, {L"arch", &config.arch}};
        for (const Override& o : overrides) {
            std::string value = toUtf8(platform::readProfileString(iniPath, L"config", o.key));
            // An empty result keeps the value from the JSON document.
            if (!value.empty())
                *o.member = value;
        }
    }
    // Config::apply resolved the architecture before the ini could change arch, so it is derived
    // again here, even for an empty path.
    config.resolveAppLoaderArch();
}

RESULT_CODE loadEmbeddedConfig() {
    Config& config = Config::instance();
    std::string text = loadResourceText(kBrandConfigResource);
    RESULT_CODE r = config.loadString(text.c_str());
    if (r != SUCCESS)
        return r;
    applyLauncherIni(config, joinPath(launcherDir(), kLauncherIniName));
    return SUCCESS;
}

}  // namespace Launcher
