// Part of the test launcher variant only: before the entry runs, reports the absolute folder
// in E2E_PROGRAM_FILES as the program-files folder (a relative or empty value is ignored).
#include <cstdlib>
#include <string>

#include "platform/seam/platform_seam.h"
#include "platform/text.h"

namespace {

const bool kApplied = [] {
    const char* value = std::getenv("E2E_PROGRAM_FILES");
    if (value && value[0] == '/')
        platform::seam::setSpecialFolder(platform::SpecialFolder::programFiles,
                                         platform::wideFromUtf8(value));
    return true;
}();

}  // namespace
