#pragma once
// Inside config/ and its test seam: the cached folders of the storage layout.
#include <string>

namespace Launcher::detail {

// The cached value of every provider, fixed for the run once computed.
struct LayoutCache {
    std::wstring exe, launcher, storage, config, loader, game, appData, desktop, brandStorage,
        windows, clientStorage, tmp, backup;
};

LayoutCache& layoutCache();

}  // namespace Launcher::detail
