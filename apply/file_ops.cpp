// The wrappers over the platform's file calls: each failure of the underlying call is logged
// and handed to the file-error sink once, then the wrapper returns its failure value.
#include "apply/file_ops.h"

#include <cwchar>
#include <string>
#include <vector>

#include "core/file_error_sink.h"
#include "core/log.h"
#include "core/strings.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"

namespace Launcher {
namespace {

// Paths shorter than this are refused by the removing wrappers (a root, a drive, "").
constexpr size_t kShortPathLength = 4;

// Null counts as short. "C:\" has 3 characters and is refused, while "C:\a" has 4 and passes.
bool isShort(const wchar_t* path) {
    return !path || std::wcslen(path) < kShortPathLength;
}

bool isEmpty(const wchar_t* path) {
    return !path || !*path;
}

// An empty list matches nothing, so the default arguments of clearDirectory and directoryBytes
// keep nothing and skip nothing.
bool isNamed(const std::wstring& name, std::initializer_list<const wchar_t*> names) {
    for (const wchar_t* n : names) {
        if (platform::equalsIgnoreCase(name, n))
            return true;
    }
    return false;
}

// The error text with the paths it concerns, the way the file-system library words it.
std::string describe(const platform::SysError& err, const wchar_t* path,
                     const wchar_t* second = nullptr) {
    std::string text = err.text.empty() ? std::string("unknown error") : err.text;
    text += " [" + toUtf8(path) + "]";
    if (second)
        text += " [" + toUtf8(second) + "]";
    return text;
}

// Wrappers that only call other wrappers, such as moveEntry, do not call this themselves,
// otherwise one failure would reach the sink twice.
void report(const char* where, const platform::SysError& err, const wchar_t* path,
            const wchar_t* second = nullptr) {
    const std::string desc = describe(err, path, second);
    logMessage("%s : %s", where, desc.c_str());
    reportFileError(where, err.code, desc.c_str());
}

// Adds a separator only when dir lacks one, so both "C:\data" and "C:\data\" with the name "a"
// give "C:\data\a".
std::wstring childPath(const std::wstring& dir, const std::wstring& name) {
    if (!dir.empty() && !platform::isPathSeparator(dir.back()))
        return dir + platform::kPathSeparator + name;
    return dir + name;
}

}  // namespace

bool pathExists(const wchar_t* path) {
    if (isEmpty(path))
        return false;
    platform::SysError err;
    platform::EntryKind kind = platform::entryKind(path, &err);
    // A failed query is reported and answered like a missing path, so false does not prove that
    // the name is free.
    if (err.failed()) {
        report("exists", err, path);
        return false;
    }
    // Links are followed: a dangling link names no file.
    if (kind == platform::EntryKind::other)
        return !platform::isSymlink(path);
    return kind != platform::EntryKind::none;
}

bool isDirectory(const wchar_t* path) {
    if (isEmpty(path))
        return false;
    platform::SysError err;
    platform::EntryKind kind = platform::entryKind(path, &err);
    if (err.failed()) {
        report("is_directory", err, path);
        return false;
    }
    return kind == platform::EntryKind::directory;
}

// Anything that exists and is not a directory passes, not just regular files.
bool isFile(const wchar_t* path) {
    return pathExists(path) && !isDirectory(path);
}

bool createDirectory(const wchar_t* path) {
    if (isEmpty(path))
        return false;
    platform::SysError err;
    if (platform::makeDirectory(path, err))
        return true;
    // An existing directory is no error, only not "created now".
    if (platform::entryKind(path) != platform::EntryKind::directory)
        report("create_directory", err, path);
    return false;
}

// Recurses upwards until it meets an existing directory, then creates one level per return. For
// "C:\a\b\c" with only "C:\a" present, the calls go to "C:\a\b\" and "C:\a\", and then "C:\a\b\"
// and "C:\a\b\c" are created in that order. An empty parent also ends the recursion, with false.
bool createDirectories(const wchar_t* path) {
    if (isEmpty(path))
        return false;
    if (isDirectory(path))
        return true;
    const std::wstring parent = parentPath(path);
    if (!createDirectories(parent.c_str()))
        return false;
    return createDirectory(path);
}

bool removeFile(const wchar_t* path) {
    if (isShort(path))
        return false;
    platform::SysError err;
    if (!platform::removeEntry(path, err)) {
        // Removing what is not there is not a failure worth reporting.
        platform::SysError probe;
        // Only a probe that succeeds and finds nothing keeps the failure quiet. If the probe fails
        // as well, it is unknown whether the entry is still there, so the removal error is
        // reported.
        if (platform::entryKind(path, &probe) != platform::EntryKind::none || probe.failed())
            report("remove", err, path);
    }
    // A dangling link that could not be removed still occupies the name.
    return !pathExists(path) && !platform::isSymlink(path);
}

// The length check matters most here, since this call takes the whole tree with it: a drive root
// never reaches removeTree.
bool removeAll(const wchar_t* path) {
    if (isShort(path))
        return false;
    platform::SysError err;
    if (!platform::removeTree(path, err)) {
        report("remove_all", err, path);
        return false;
    }
    return true;
}

// A null, empty or missing path ends in true, because nothing has to be removed. Directories are
// tested first, as removeFile can only take empty ones.
bool removeAny(const wchar_t* path) {
    if (isDirectory(path))
        return removeAll(path);
    if (pathExists(path))
        return removeFile(path);
    return true;
}

bool clearDirectory(const wchar_t* path, std::initializer_list<const wchar_t*> keep) {
    if (isShort(path) || !isDirectory(path))
        return false;
    platform::SysError err;
    std::vector<platform::DirEntry> entries;
    // The listing is complete before the first removal, so deleting entries cannot disturb the
    // iteration.
    if (!platform::listDirectory(path, entries, err)) {
        report("directory_iterator", err, path);
        return false;
    }
    for (const platform::DirEntry& entry : entries) {
        if (isNamed(entry.name, keep))
            continue;
        const std::wstring child = childPath(path, entry.name);
        // The first failure ends the loop: entries handled before it are already gone and later
        // ones are untouched. The children need no length check of their own, because each path is
        // longer than the directory path that passed it.
        if (!platform::removeTree(child, err)) {
            report("directory_iterator", err, child.c_str());
            return false;
        }
    }
    return true;
}

std::uint64_t directoryBytes(const wchar_t* path, std::initializer_list<const wchar_t*> skip) {
    if (isEmpty(path))
        return 0;
    platform::SysError err;
    std::vector<platform::DirEntry> entries;
    // Unlike the other wrappers, a failed listing is neither logged nor handed to the sink; that
    // subtree simply adds 0 to the total.
    if (!platform::listDirectory(path, entries, err))
        return 0;
    std::uint64_t total = 0;
    for (const platform::DirEntry& entry : entries) {
        // Passing over links also keeps a link to a parent directory from sending the recursion
        // round in circles.
        if (entry.symlink || isNamed(entry.name, skip))
            continue;
        const std::wstring child = childPath(path, entry.name);
        if (entry.kind == platform::EntryKind::directory)
            total += directoryBytes(child.c_str());
        else if (entry.kind == platform::EntryKind::file)
            total += platform::fileSizeOf(child).value_or(0);
    }
    return total;
}

bool renamePath(const wchar_t* from, const wchar_t* to) {
    if (isEmpty(from) || isEmpty(to))
        return false;
    platform::SysError err;
    if (!platform::movePath(from, to, err)) {
        report("rename", err, from, to);
        return false;
    }
    return true;
}

bool copyFile(const wchar_t* from, const wchar_t* to) {
    if (isEmpty(from) || isEmpty(to))
        return false;
    platform::SysError err;
    if (!platform::copyFileReplace(from, to, err)) {
        report("copyFile", err, from, to);
        return false;
    }
    return true;
}

// The source is checked before anything is removed, so a missing source never costs the existing
// destination. The destination is then cleared, whether file or directory, and if that fails the
// source stays where it was.
bool moveEntry(const wchar_t* from, const wchar_t* to) {
    if (!pathExists(from) || isEmpty(to))
        return false;
    if (pathExists(to) && !removeAny(to))
        return false;
    // A failure here shows in the rename that follows.
    createDirectories(parentPath(to).c_str());
    return renamePath(from, to);
}

// The current directory belongs to the whole process, so relative paths used on other threads
// change meaning too. Roots and "." fall under the length check and are refused.
bool setCurrentDirectory(const wchar_t* path) {
    if (isShort(path))
        return false;
    platform::SysError err;
    if (!platform::setCurrentDirectory(path, err)) {
        report("current_path", err, path);
        return false;
    }
    return true;
}

bool createSymlink(const wchar_t* target, const wchar_t* link) {
    if (isEmpty(target) || isEmpty(link))
        return false;
    // The link stores this normalised text, and the error report names it as well, after the link
    // path.
    const std::wstring normalized = normalizeLinkTarget(target);
    platform::SysError err;
    if (!platform::makeSymlink(normalized, link, err)) {
        report("create_symlink", err, link, normalized.c_str());
        return false;
    }
    return true;
}

}  // namespace Launcher
