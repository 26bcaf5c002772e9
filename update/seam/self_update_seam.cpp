/*
 * Empties the shared cache, so that keepLauncherInPlace() looks the folder up again.
 */
#include "update/seam/self_update_seam.h"

#include "update/self_update_cache.h"

namespace Launcher::seam {

void resetSelfUpdate() {
    detail::programFilesCache().reset();
}

}  // namespace Launcher::seam
