// Removal of the ".delete" leftovers beside the launcher and in the components' folders.
#include <exception>
#include <vector>

#include "apply/file_ops.h"
#include "core/log.h"
#include "core/strings.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"

namespace Launcher {
namespace {

// Folders below a component's folder that the sweep enters at most (a bound on a hostile or
// looping tree; a game's tree is far shallower).
constexpr int kMaxSweepDepth = 64;

constexpr wchar_t kDeleteExtension[] = L".delete";

void sweepFile(const std::wstring& file) {
    try {
        logMessage("deleting %s", toUtf8(file).c_str());
        // A file still in use is reported by the wrapper and stays for the next sweep.
        removeFile(file.c_str());
    } catch (const std::exception& e) {
        logMessage("failed to delete %s", e.what());
    }
}

void sweepFiles(const std::wstring& dir) {
    for (const std::wstring& file : listFilesWithExtension(dir.c_str(), ".delete"))
        sweepFile(file);
}

bool skipped(const std::wstring& name, std::initializer_list<const wchar_t*> skip) {
    for (const wchar_t* s : skip) {
        if (platform::equalsIgnoreCase(name, s))
            return true;
    }
    return false;
}

// One listing of each folder finds both its leftovers and the folders to enter: the sweep
// runs at every start, over every folder of a game of thousands of files.
void sweepTree(const std::wstring& dir, std::initializer_list<const wchar_t*> skip, int depth) {
    std::vector<platform::DirEntry> entries;
    platform::SysError err;
    if (!platform::listDirectory(dir, entries, err))
        return;
    std::wstring base = dir;
    if (!base.empty() && !platform::isPathSeparator(base.back()))
        base += platform::kPathSeparator;
    for (const platform::DirEntry& entry : entries) {
        if (entry.kind == platform::EntryKind::file && hasExtension(entry.name, kDeleteExtension))
            sweepFile(base + entry.name);
    }
    if (depth >= kMaxSweepDepth)
        return;
    for (const platform::DirEntry& entry : entries) {
        if (entry.symlink || entry.kind != platform::EntryKind::directory ||
            (depth == 0 && skipped(entry.name, skip)))
            continue;
        sweepTree(base + entry.name, {}, depth + 1);
    }
}

}  // namespace

void sweepDeleteFiles(const std::wstring& launcherDir) {
    sweepFiles(launcherDir);
}

void sweepDeleteFilesBelow(const std::wstring& dir, std::initializer_list<const wchar_t*> skip) {
    if (isDirectory(dir.c_str()))
        sweepTree(dir, skip, 0);
}

}  // namespace Launcher
