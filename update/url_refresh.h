#pragma once
// The per-run refresh of the URL configuration from the portal.
#include <functional>
#include <string>

#include "config/url_config.h"
#include "core/result_codes.h"
#include "core/run_services.h"

namespace Launcher {

class ReleaseVerifier;

// What the portal is asked for: the configuration of this client, platform and launcher.
inline constexpr char kUrlConfigRequestTemplate[] =
    "/{{schemeVersion}}/tbx/launcher?clientid={{clientId}}&os={{os}}&architecture="
    "{{architecture}}&launcherVersion={{launcherVersion}}&language={{language}}&environment="
    "{{environment}}&_={{timestamp}}";
// A portal endpoint that does not answer within this time gives way to the next.
inline constexpr long kPortalAttemptSeconds = 5;

// Runs once the fresh configuration is in force (it starts the manifest loaders).
using AfterUrlRefresh = std::function<void()>;

// Fetches the URL configuration over the portal list, applies it and caches it (scrambled,
// in configDir) when it brought a usable portal list; then calls `afterRefresh`. The busy
// animation runs meanwhile. A configuration that cannot be fetched leaves the one loaded at
// start in force: SUCCESS all the same. FAIL_TO_INIT_STORAGE (and `afterRefresh` is not
// called) when the configuration directory cannot be created. The busy animation, the cancel
// and the child environment are those of `run` (null: no run).
RESULT_CODE refreshUrlConfig(const AfterUrlRefresh& afterRefresh, RunServices* run);

// The body handling of the refresh: a document that parses is applied, and cached when it
// brought a usable portal list, with its `signature` text beside it (when there is one).
// SUCCESS in every case (a body that does not parse changes nothing). The configuration
// exports to the child environment of `run` (null: none).
RESULT_CODE applyDownloadedUrlConfig(const char* body, const std::string& signature = "",
                                     RunServices* run = nullptr);

// The URL path the configuration is fetched from (and its signature names).
std::string urlConfigUrlPath();

// The start-up check of the cached configuration under `verifier`: the signature file beside
// it (its path + ".sig") must be valid for its text at urlConfigUrlPath(); a refusal is
// reported. An empty check (every copy accepted) without a verifier.
URLConfig::CachedCopyCheck signedCachedUrlConfig(ReleaseVerifier* verifier);

}  // namespace Launcher
