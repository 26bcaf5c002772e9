#pragma once
// The interface of the patch-apply library "expapply.dll" ("libexpapply.so" on POSIX),
// loaded by name at run time. Every function uses the standard-call convention on 32-bit
// Windows and returns a library code (below) unless stated otherwise.
#include <cstdint>

#if defined(_WIN32)
#define EXAPATCH_CALL __stdcall
#define EXAPATCH_EXPORT __declspec(dllexport)
#else
#define EXAPATCH_CALL
#define EXAPATCH_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// An open patch file.
struct _ExaPatchStream;
typedef struct _ExaPatchStream ExaPatchStream;

typedef std::uint32_t ExaPatchCode;
typedef std::uint32_t ExaPatchHandle;

// The codes the library returns (the full table has names for 0..45).
enum : std::uint32_t {
    EXAPATCH_SUCCESS = 0,
    EXAPATCH_UNSPECIFIED_ERROR = 1,
    EXAPATCH_OUT_OF_MEMORY = 2,
    EXAPATCH_READ_FAILED = 3,
    EXAPATCH_WRITE_FAILED = 4,
    EXAPATCH_DISK_FULL = 5,
    EXAPATCH_SEEK_FAILED = 6,
    EXAPATCH_OPEN_FAILED = 7,
    EXAPATCH_INVALID_PARAMETER = 8,
    EXAPATCH_INTERNAL_ERROR = 9,
    EXAPATCH_SET_ATTRIB_FAILED = 10,
    EXAPATCH_INVALID_HANDLE = 12,
    EXAPATCH_UNEXPECTED_EOF = 16,
    EXAPATCH_USER_CANCEL = 17,
    EXAPATCH_CORRUPT_PATCH_FILE = 20,
    EXAPATCH_INVALID_PATCH_FILE = 21,
    EXAPATCH_FILE_NOT_FOUND = 25,
    EXAPATCH_CANT_BUILD_TEMPFILE = 27,
    EXAPATCH_DELETE_FAILED = 28,
    EXAPATCH_RENAME_FAILED = 29,
    EXAPATCH_INVALID_FILE_FOUND = 31,
    EXAPATCH_NOT_SUPPORTED = 33,
    EXAPATCH_INSUFFICIENT_DISK_SPACE = 36,
    EXAPATCH_UNABLE_TO_CREATE_DIRECTORY = 37,
    EXAPATCH_UNABLE_TO_REMOVE_DIRECTORY = 38,
    EXAPATCH_POST_PATCH_VERIFY_FAILED = 40,
};

// Callback ids. Progress: `data` points to an ExaPatchProgress.
enum : std::uint32_t { EXAPATCH_CALLBACK_PROGRESS = 3 };
// What the callback returns: 0 go on, 1 stop (the apply ends with EXAPATCH_USER_CANCEL).
enum : std::int32_t { EXAPATCH_CALLBACK_CONTINUE = 0, EXAPATCH_CALLBACK_ABORT = 1 };

// Progress of the whole apply: `scaled` runs from 0 to EXAPATCH_PROGRESS_SCALE.
enum : std::uint32_t { EXAPATCH_PROGRESS_SCALE = 32768 };
struct ExaPatchProgress {
    std::uint32_t entry;   // index of the entry being applied
    std::uint32_t scaled;  // 0 .. 32768
};

typedef std::int32_t(EXAPATCH_CALL* ExaPatchCallback)(std::uint32_t id, void* data,
                                                      std::uintptr_t callbackData);

// Apply options (ExaPatchApplyDoEntireFile).
enum : std::uint32_t {
    // Check every file the patch changes (size and hash) and the free space before anything
    // is written; without it each file is checked just before it is replaced.
    EXAPATCH_APPLY_CHECK_FIRST = 0x200,
};

// Opens the patch file(s) as one stream. `files` holds `count` wide paths; only one file
// per stream is supported. `mode` 1 opens for reading; `reserved` must be 0.
EXAPATCH_EXPORT ExaPatchCode EXAPATCH_CALL ExaPatchApplyOpenFileArrayAsStreamW(
    ExaPatchStream** stream, const wchar_t* const* files, std::uint32_t count, std::uint32_t mode,
    std::uint32_t reserved);

// A new apply handle; 0 when none can be made.
EXAPATCH_EXPORT ExaPatchHandle EXAPATCH_CALL ExaPatchApplyOpen(void);

// Size in bytes of the read buffer for the patch stream (at least 4096); the other two
// arguments are reserved (0).
EXAPATCH_EXPORT ExaPatchCode EXAPATCH_CALL ExaPatchApplySetBuffering(ExaPatchHandle handle,
                                                                     std::uint32_t bufferSize,
                                                                     std::uint32_t reserved1,
                                                                     std::uint32_t reserved2);

// Applies the whole patch to the directory `targetDir` (relative to the current directory
// or absolute). `backupDir` and `password` must be null (not supported); `reserved1` and
// `reserved2` must be 0. `options` is a set of EXAPATCH_APPLY_* bits. The callback may be
// null. A failure leaves every file either as it was or as the patch makes it.
EXAPATCH_EXPORT ExaPatchCode EXAPATCH_CALL
ExaPatchApplyDoEntireFile(ExaPatchHandle handle, ExaPatchStream* stream, const wchar_t* targetDir,
                          const wchar_t* backupDir, const void* password, std::uint32_t reserved1,
                          std::uint32_t reserved2, std::uint32_t options, ExaPatchCallback callback,
                          std::uintptr_t callbackData);

EXAPATCH_EXPORT ExaPatchCode EXAPATCH_CALL ExaPatchApplyClose(ExaPatchHandle handle);
EXAPATCH_EXPORT ExaPatchCode EXAPATCH_CALL ExaPatchApplyCloseStream(ExaPatchStream* stream);

}  // extern "C"
