/*
 * Keeps the launcher's result codes in one macro list, which is expanded here into the enum and,
 * for the name lookup, into a table of strings. That table is indexed by value, so entries must
 * stay in ascending order without gaps, and a new code goes at the end. SUCCESS is 0, so a plain
 * non-zero test catches every other outcome, including ones that are not failures, such as
 * NEED_RERUN.
 */
#pragma once
// The outcome of every fallible operation of the launcher.
#include <cstdint>

namespace Launcher {

// Values are dense from 0 to 61; the names are fixed texts (misspellings included).
#define LAUNCHER_RESULT_CODES(X)             \
    X(SUCCESS, 0)                            \
    X(USERCANCELED, 1)                       \
    X(BLACKSWAN, 2)                          \
    X(NOT_NEED_IMPLEMENT, 3)                 \
    X(NOT_IMPLEMENT, 4)                      \
    X(NOT_COMPLETE, 5)                       \
    X(NOT_EXISTS_RUN_FILE, 6)                \
    X(NOT_ASSIGNED, 7)                       \
    X(NOT_MODIFIED, 8)                       \
    X(NEED_RERUN, 9)                         \
    X(NEED_RERUN_IN_APPDATA, 10)             \
    X(RESTART, 11)                           \
    X(RUNNING_GAME, 12)                      \
    X(NOT_ENOUGH_DISK_FREE_SPACE, 13)        \
    X(RESOURCE_ALREADY_EXISTS, 14)           \
    X(INVALID_ITEM, 15)                      \
    X(INVALID_PARAM, 16)                     \
    X(INVALID_PARAM_DEST, 17)                \
    X(INVALID_PARAM_TARGET, 18)              \
    X(INVALID_FORMAT, 19)                    \
    X(INVALID_BRAND, 20)                     \
    X(INVALID_ENVIRONMENT, 21)               \
    X(INVALID_CLIENT_ID, 22)                 \
    X(INVALID_PATH_ID, 23)                   \
    X(INVALID_FILE, 24)                      \
    X(MISMATCH_VERSION_NAME, 25)             \
    X(MISMATCH_FILE_SIZE, 26)                \
    X(CANT_USE_PATCHLIB, 27)                 \
    X(FAIL_TO_INIT_STORAGE, 28)              \
    X(FAIL_TO_LOAD_URL_CONFIG, 29)           \
    X(FAIL_TO_REMOVE_DIRECTORY, 30)          \
    X(FAIL_TO_COPY, 31)                      \
    X(FAIL_TO_CREATE_DIRECTORY, 32)          \
    X(FAIL_TO_LOAD, 33)                      \
    X(FAIL_TO_PARSE_JSON, 34)                \
    X(FAIL_TO_DOWNLOAD, 35)                  \
    X(FAIL_TO_DOWNLOAD_CONFIG, 36)           \
    X(FAIL_TO_RESUME_DOWNLOAD, 37)           \
    X(FAIL_TO_RENAME_NOT_EXIST_SRC_FILE, 38) \
    X(FAIL_TO_RENAME_INVALID_DST_PATH, 39)   \
    X(FAIL_TO_RENAME_DST, 40)                \
    X(FAIL_TO_REPLACE_FILE, 41)              \
    X(FAIL_TO_DEL_RESERVE, 42)               \
    X(FAIL_TO_DEL_RENAME, 43)                \
    X(FAIL_TO_OPEN_RTP_STREAM, 44)           \
    X(FAIL_TO_OPEN_RTP_CHANNEL, 45)          \
    X(FAIL_TO_OPEN_ZIP_FILE, 46)             \
    X(FAIL_TO_OPEN_FILE, 47)                 \
    X(FAIL_TO_WRITE_FILE, 48)                \
    X(FAIL_TO_RENAME_FILE, 49)               \
    X(FAIL_TO_LOAD_REMOTE_VERSION, 50)       \
    X(FAIL_TO_GET_WRITE_FILE, 51)            \
    X(FAIL_TO_APPLY_RTP, 52)                 \
    X(FAIL_TO_UNZIP, 53)                     \
    X(FAIL_TO_OPEN_ZIP_ITEM, 54)             \
    X(FAIL_TO_READ_ZIP_ITEM, 55)             \
    X(FAIL_TO_KEEP_LAUNCHER_STORAGE, 56)     \
    X(FAIL_TO_RUN_PROCESS, 57)               \
    X(FAIL_TO_RUN_CLI_TOOL, 58)              \
    X(FAIL_TO_FOREGROUND_GAME, 59)           \
    X(FAIL_TO_PREPARE_TMP_FILE, 60)          \
    X(FAIL_TO_DELTE_INVALID_PATH, 61)        \
    /* end */

enum RESULT_CODE : std::int32_t {
// Turns each list entry into one enumerator with its number written out: X(NEED_RERUN, 9) becomes
// NEED_RERUN = 9. Moving a line therefore keeps its number here but shifts its place in the name
// table.
#define LAUNCHER_RESULT_ENUM(name, value) name = value,
    LAUNCHER_RESULT_CODES(LAUNCHER_RESULT_ENUM)
#undef LAUNCHER_RESULT_ENUM
};

// The highest value plus one, and the bound of the name lookup; raise it with each added code. A
// static_assert beside the name table stops the build when it differs from the number of entries,
// but it cannot see a gap: a code 63 added straight after 61, with the count at 63, would compile,
// yet 62 would return its name and 63 "UnknownValue".
inline constexpr int kResultCodeCount = 62;

// The name of a code, or "UnknownValue" outside 0..61. Static text; never allocates.
const char* ResultCodeName(int code);

}  // namespace Launcher
