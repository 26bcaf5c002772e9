/*
 * Turns a numeric patch result code into text for messages, using the code as an index into a
 * fixed table and falling back to the number in brackets when the table has no entry for it.
 */
#include <cstdio>

#include "apply/rtpatch.h"

namespace Launcher {
namespace {

// Position is meaning: index 0 is EXAPATCH_SUCCESS and 13 is EXAPATCH_BUSY, so inserting or
// reordering a line renames every code after it.
constexpr const char* kNames[] = {
    "EXAPATCH_SUCCESS",
    "EXAPATCH_UNSPECIFIED_ERROR",
    "EXAPATCH_OUT_OF_MEMORY",
    "EXAPATCH_READ_FAILED",
    "EXAPATCH_WRITE_FAILED",
    "EXAPATCH_DISK_FULL",
    "EXAPATCH_SEEK_FAILED",
    "EXAPATCH_OPEN_FAILED",
    "EXAPATCH_INVALID_PARAMETER",
    "EXAPATCH_INTERNAL_ERROR",
    "EXAPATCH_SET_ATTRIB_FAILED",
    "EXAPATCH_GET_ATTRIB_FAILED",
    "EXAPATCH_INVALID_HANDLE",
    "EXAPATCH_BUSY",
    "EXAPATCH_RESOURCES_UNAVAILABLE",
    "EXAPATCH_INVALID_PASSWORD",
    "EXAPATCH_UNEXPECTED_EOF",
    "EXAPATCH_USER_CANCEL",
    "EXAPATCH_CHARSET_ERROR",
    "EXAPATCH_INVALID_FILE_LIST",
    "EXAPATCH_CORRUPT_PATCH_FILE",
    "EXAPATCH_INVALID_PATCH_FILE",
    "EXAPATCH_ENTRY_NOT_FOUND",
    "EXAPATCH_ENCRYPTION_FAILURE",
    "EXAPATCH_NOT_HANDLED_BY_USER",
    "EXAPATCH_FILE_NOT_FOUND",
    "EXAPATCH_SPAWN_FAILED",
    "EXAPATCH_CANT_BUILD_TEMPFILE",
    "EXAPATCH_DELETE_FAILED",
    "EXAPATCH_RENAME_FAILED",
    "EXAPATCH_ALREADY_PATCHED",
    "EXAPATCH_INVALID_FILE_FOUND",
    "EXAPATCH_FILE_MANIPULATION_FAILED",
    "EXAPATCH_NOT_SUPPORTED",
    "EXAPATCH_DEVICE_MAPPING_FAILED",
    "EXAPATCH_MANDATORY_EH_NOT_HANDLED",
    "EXAPATCH_INSUFFICIENT_DISK_SPACE",
    "EXAPATCH_UNABLE_TO_CREATE_DIRECTORY",
    "EXAPATCH_UNABLE_TO_REMOVE_DIRECTORY",
    "EXAPATCH_NO_ENTRY_WRITTEN",
    "EXAPATCH_POST_PATCH_VERIFY_FAILED",
    "EXAPATCH_MULTITHREADING_ERROR",
    "EXAPATCH_ADS_ERROR",
    "EXAPATCH_EA_ERROR",
    "EXAPATCH_HOOK_ABORT",
    "EXAPATCH_REGSCRIPT_ERROR",
};
constexpr std::uint32_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);
// Stops the build when a name is added or dropped, but two swapped names still pass.
static_assert(kNameCount == 46);

// "[" + up to 10 digits + "]" + terminator.
constexpr std::size_t kUnknownNameBuffer = 16;

}  // namespace

// The caller must not free the result. Table names last for the whole run, while a bracketed text
// is overwritten by the same thread's next unknown code, so copy it to keep it.
const char* exaPatchCodeName(std::uint32_t code) {
    // The code is unsigned, so this one comparison covers both ends: 45 is the last name, and 46
    // gives "[46]".
    if (code < kNameCount)
        return kNames[code];
    thread_local char buffer[kUnknownNameBuffer];
    std::snprintf(buffer, sizeof(buffer), "[%u]", static_cast<unsigned>(code));
    return buffer;
}

}  // namespace Launcher
