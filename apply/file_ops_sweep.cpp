// Removal of the ".delete" leftovers beside the launcher.
#include <exception>

#include "apply/file_ops.h"
#include "core/log.h"
#include "core/strings.h"

namespace Launcher {

void sweepDeleteFiles(const std::wstring& launcherDir) {
    for (const std::wstring& file : listFilesWithExtension(launcherDir.c_str(), ".delete")) {
        try {
            logMessage("deleting %s", toUtf8(file).c_str());
            // A file still in use is reported by the wrapper and stays for the next sweep.
            removeFile(file.c_str());
        } catch (const std::exception& e) {
            logMessage("failed to delete %s", e.what());
        }
    }
}

}  // namespace Launcher
