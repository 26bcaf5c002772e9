// Replacing files that may be in use: free temporary names, reserve-delete and replace.
#include <cstdio>
#include <cwchar>

#include "apply/file_ops.h"
#include "core/strings.h"
#include "events/event.h"
#include "platform/files.h"

namespace Launcher {
namespace {

constexpr size_t kShortPathLength = 4;
constexpr int kTempNameCount = 100;
constexpr const wchar_t kDefaultTempExtension[] = L".tmp";
constexpr const wchar_t kReserveDeleteExtension[] = L".delete";

bool isShort(const wchar_t* path) {
    return !path || std::wcslen(path) < kShortPathLength;
}

// The buffer holds two digits and the terminator, so i must stay within 0 to 99, which
// kTempNameCount ensures; 7 becomes "07".
std::wstring counterText(int i) {
    wchar_t text[4];
    std::swprintf(text, sizeof text / sizeof text[0], L"%02d", i);
    return text;
}

}  // namespace

// The name is free only at the moment of the check and nothing reserves it, so another process
// could still take it. createTempFile closes that gap by creating the file itself.
std::wstring makeTempName(const wchar_t* path, const wchar_t* extension) {
    if (isShort(path))
        return std::wstring();
    const std::wstring base =
        std::wstring(path) + (extension && *extension ? extension : kDefaultTempExtension);
    for (int i = 0; i < kTempNameCount; ++i) {
        const std::wstring candidate = base + counterText(i);
        // Directories are passed over before removeFile is reached, because it would delete an
        // empty one.
        if (isDirectory(candidate.c_str()))
            continue;
        // A stale file of that name is removed when possible.
        removeFile(candidate.c_str());
        if (!pathExists(candidate.c_str()))
            return candidate;
    }
    return std::wstring();
}

std::wstring createTempFile(const wchar_t* path, _Util::FilePtr& out, platform::SysError& err) {
    err = platform::SysError();
    if (isShort(path))
        return std::wstring();
    const std::wstring base = std::wstring(path) + kDefaultTempExtension;
    for (int i = 0; i < kTempNameCount; ++i) {
        const std::wstring candidate = base + counterText(i);
        // One open in the usual case; probing happens only when the name is taken.
        for (int attempt = 0; attempt < 2; ++attempt) {
            bool exists = false;
            out.reset(platform::createNewFile(candidate, exists, err));
            if (out)
                return candidate;
            // A failure for any reason other than a taken name would most likely repeat for every
            // number, so the search ends here and err keeps the cause.
            if (!exists)
                return std::wstring();
            // Cleared so that running out of names returns "" without an error, which is how the
            // caller tells the two failures apart.
            err = platform::SysError();
            if (attempt > 0 || isDirectory(candidate.c_str()) || !removeFile(candidate.c_str()))
                break;
        }
    }
    return std::wstring();
}

RESULT_CODE reserveDelete(const wchar_t* path) {
    if (isShort(path))
        return FAIL_TO_DELTE_INVALID_PATH;
    if (!pathExists(path) || removeFile(path))
        return SUCCESS;
    // Windows often refuses to delete a file in use, such as a loaded DLL, yet allows renaming it.
    // Moving "a.dll" to "a.dll.delete00" frees the name at once, and sweepDeleteFiles can remove
    // the leftover later.
    const std::wstring name = makeTempName(path, kReserveDeleteExtension);
    if (name.empty())
        return FAIL_TO_DEL_RESERVE;
    return renamePath(path, name.c_str()) ? SUCCESS : FAIL_TO_DEL_RENAME;
}

RESULT_CODE replaceFile(const wchar_t* source, const wchar_t* destination, ReplaceKind kind) {
    if (!pathExists(source))
        return FAIL_TO_RENAME_NOT_EXIST_SRC_FILE;
    if (isShort(destination))
        return FAIL_TO_RENAME_INVALID_DST_PATH;
    // A scratch file (a download that its checksum judges before use) is renamed without a
    // flush; every other file is committed durably.
    auto put = [&] {
        return kind == ReplaceKind::durable ? commitFile(source, destination)
                                            : renamePath(source, destination);
    };
    // The first try fails as expected for a destination in use: it is not reported, only what
    // ends the operation is.
    platform::SysError expected;
    const bool placed = kind == ReplaceKind::durable
                            ? platform::commitFile(source, destination, expected)
                            : platform::movePath(source, destination, expected);
    if (placed)
        return SUCCESS;
    // The destination cannot be replaced in place: it goes aside under a ".delete" name.
    std::wstring aside;
    if (pathExists(destination)) {
        aside = makeTempName(destination, kReserveDeleteExtension);
        if (aside.empty())
            return FAIL_TO_DEL_RESERVE;
        if (!renamePath(destination, aside.c_str()))
            return FAIL_TO_DEL_RENAME;
    }
    if (put()) {
        // Still in use it stays for a later sweep.
        if (!aside.empty())
            removeFile(aside.c_str());
        return SUCCESS;
    }
    if (!aside.empty())
        renamePath(aside.c_str(), destination);
    Event event("error", "FAIL_TO_RENAME_DST");
    event.setString("src", toUtf8(source)).setString("dst", toUtf8(destination));
    enQueue(event);
    return FAIL_TO_RENAME_DST;
}

}  // namespace Launcher
