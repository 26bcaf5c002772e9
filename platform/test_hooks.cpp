/*
 * Passes a program-files folder named in the environment to the test double, so that a separately
 * started process can be redirected too.
 */
#include "platform/test_hooks.h"

#include "platform/env.h"
#include "platform/path.h"
#include "platform/test_double.h"
#include "platform/text.h"

namespace platform {

void applyTestHooksFromEnvironment() {
    auto programFiles = getEnv(kTestProgramFilesVariable);
    if (!programFiles || programFiles->empty())
        return;
    // Text that is not valid UTF-8 converts to an empty folder, which the check below drops.
    std::wstring folder = wideFromUtf8(*programFiles);
    const bool absolute =
        !folder.empty() && (isPathSeparator(folder[0]) || rootNameLength(folder) > 0);
    if (absolute)
        testing::setSpecialFolder(SpecialFolder::programFiles, folder);
}

}  // namespace platform
