/*
 * Turns a result code into its printable name by indexing a table built from the same list as the
 * enum.
 */
#include "core/result_codes.h"

namespace Launcher {
namespace {

constexpr const char* kNames[] = {
#define LAUNCHER_RESULT_NAME(name, value) #name,
    LAUNCHER_RESULT_CODES(LAUNCHER_RESULT_NAME)
#undef LAUNCHER_RESULT_NAME
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == kResultCodeCount);

}  // namespace

const char* ResultCodeName(int code) {
    if (code < 0 || code >= kResultCodeCount)
        return "UnknownValue";
    return kNames[code];
}

}  // namespace Launcher
