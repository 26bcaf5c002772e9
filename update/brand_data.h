#pragma once
// The brand data of each update run: the brand images of the URL configuration, fetched from
// the CDN into the brand's windows folder, and the brand's routes document, fetched from the
// portal and stored scrambled beside them. Nothing here fails the run.
#include <cstdint>

#include "core/result_codes.h"
#include "core/run_services.h"

namespace Launcher {

// Request path of the routes document (placeholders expanded per request).
inline constexpr const char kRoutesPathTemplate[] =
    "/v1.4/routes/slate?clientid={{clientId}}&_={{timestamp}}";
inline constexpr long kRoutesTimeoutSeconds = 5;
inline constexpr const wchar_t kRoutesFileName[] = L"routes.json";
// The image whose change the window shows at once.
inline constexpr const char kBackgroundImageName[] = "Launcher_bg.bmp";
// Brand images are pictures of a few hundred kilobytes; no answer may store more than this,
// whatever the URL configuration says.
inline constexpr std::int64_t kMaxBrandImageBytes = 4 * 1024 * 1024;

// downloadImages, then fetchRoutes, for `run` (its cancel stops them; null: no run); always
// SUCCESS.
RESULT_CODE refreshBrandData(RunServices* run);
// Every image of the URL configuration in name order, each a conditional download of at most
// kMaxBrandImageBytes; a changed background is announced to `run`. An image with a size and
// SHA-256 in the URL configuration must match them (with release keys every image needs
// them); an answer that does not is refused and the next CDN is asked, and when none serves
// it the previous copy stays. Failures are skipped.
void downloadImages(RunServices* run);
// The routes document over the portal list, stored scrambled as "routes.json"; an
// unreachable portal leaves the previous file. Returns the portal pass's result.
RESULT_CODE fetchRoutes(RunServices* run);

}  // namespace Launcher
