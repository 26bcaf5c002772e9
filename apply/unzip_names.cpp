/*
 * Gives a minizip result code the name that reports show for it, or its number in brackets when
 * the switch doesn't list it.
 */
#include <cstdio>

#include <minizip/unzip.h>

#include "apply/unzip.h"

namespace Launcher {
namespace {

// "[" + sign + up to 10 digits + "]" + terminator.
constexpr std::size_t kUnknownNameBuffer = 16;

}  // namespace

const char* unzCodeName(int code) {
    switch (code) {
        case UNZ_OK:
            return "UNZ_OK";
        case UNZ_ERRNO:
            return "UNZ_ERRNO";
        case UNZ_END_OF_LIST_OF_FILE:
            return "UNZ_END_OF_LIST_OF_FILE";
        case UNZ_PARAMERROR:
            return "UNZ_PARAMERROR";
        case UNZ_BADZIPFILE:
            return "UNZ_BADZIPFILE";
        case UNZ_INTERNALERROR:
            return "UNZ_INTERNALERROR";
        case UNZ_CRCERROR:
            return "UNZ_CRCERROR";
        default:
            break;
    }
    // The text lasts until this thread meets its next unlisted code; other threads have their own
    // buffer. Code 7 gives "[7]".
    thread_local char buffer[kUnknownNameBuffer];
    std::snprintf(buffer, sizeof(buffer), "[%d]", code);
    return buffer;
}

}  // namespace Launcher
