/*
 * Assigns a fresh cache, which invalidates path pointers handed out earlier.
 */
#include "config/seam/storage_layout_seam.h"

#include "config/storage_layout_cache.h"

namespace Launcher::seam {

void resetStorageLayout() {
    detail::layoutCache() = detail::LayoutCache();
}

}  // namespace Launcher::seam
