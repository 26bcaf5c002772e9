#pragma once
// Every file-system action of the updater. No function throws: failures of the underlying
// call are logged as "%s : %s" (operation, error text) and handed to the file-error sink, then
// the function returns its failure value.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/result_codes.h"
#include "platform/error.h"
#include "util/owner.h"

namespace Launcher {

bool pathExists(const wchar_t* path);
bool isDirectory(const wchar_t* path);
bool isFile(const wchar_t* path);
// One level; true only when it was created now.
bool createDirectory(const wchar_t* path);
// True when the directory exists afterwards (creates missing parents first).
bool createDirectories(const wchar_t* path);
// Removes a file or an empty directory; true when nothing is at the path afterwards.
bool removeFile(const wchar_t* path);
bool removeAll(const wchar_t* path);
bool removeAny(const wchar_t* path);
// Removes every entry of a directory, keeping the directory and the entries named in `keep`
// (compared ignoring case, so that no spelling of a kept name is lost).
bool clearDirectory(const wchar_t* path, std::initializer_list<const wchar_t*> keep = {});
// The bytes of the files below `path` (links are not followed), leaving out the entries
// directly in it that are named in `skip` (ignoring case); what cannot be read counts 0.
std::uint64_t directoryBytes(const wchar_t* path, std::initializer_list<const wchar_t*> skip = {});
// Move with replace; across volumes a copy and delete.
bool renamePath(const wchar_t* from, const wchar_t* to);
// Durable replace of a file: `from` flushed, renamed over `to` in one step, the folder
// flushed. On failure `to` is untouched (reported as "rename").
bool commitFile(const wchar_t* from, const wchar_t* to);
bool copyFile(const wchar_t* from, const wchar_t* to);
bool moveEntry(const wchar_t* from, const wchar_t* to);
bool setCurrentDirectory(const wchar_t* path);
// A file link whose target text is `target` with its separators normalised.
bool createSymlink(const wchar_t* target, const wchar_t* link);
// 64-bit size (packages pass 4 GiB); 0 when the file cannot be opened for reading.
std::int64_t fileSize(const wchar_t* path);
// Larger files are refused by readFileBytes: it reads documents, not packages.
inline constexpr std::size_t kMaxReadFileBytes = 64u * 1024 * 1024;
// The whole file; empty when it cannot be opened or read, or is larger than kMaxReadFileBytes.
std::vector<char> readFileBytes(const wchar_t* path);
// Whether the name's extension (from its last dot, not a leading one) begins with `extension`
// (ASCII case ignored).
bool hasExtension(const std::wstring& name, const std::wstring& extension);
// Regular files directly in `dir` whose extension begins with `extension` (ASCII case
// ignored); full paths in listing order; none when the directory cannot be listed.
std::vector<std::wstring> listFilesWithExtension(const wchar_t* dir, const char* extension);

// The parent of a path including its final separator; "" when there is none.
std::wstring parentPath(const std::wstring& path);
// Normalised target text of a symbolic link (runs of separators become one platform
// separator; a root name keeps its text).
std::wstring normalizeLinkTarget(const std::wstring& target);

// path + extension (".tmp" when null or empty) + "00".."99": the first free name; "" when
// none is free or the path is shorter than 4 characters.
std::wstring makeTempName(const wchar_t* path, const wchar_t* extension = nullptr);
// The first free name of makeTempName, created and opened for writing with one exclusive
// open (a stale file of that name is removed first): the name, with `out` owning the
// stream. "" when every name is taken or the path is shorter than 4 characters; "" with
// `err` set when the file could not be created for another reason (no directory, no right).
std::wstring createTempFile(const wchar_t* path, _Util::FilePtr& out, platform::SysError& err);
// Makes the path free: removes the file, or moves it to a ".delete" name.
RESULT_CODE reserveDelete(const wchar_t* path);
// How replaceFile puts the source in place.
enum class ReplaceKind {
    // commitFile: the content is flushed first, so a power cut leaves the old document or the
    // new one whole.
    durable,
    // renamePath only: for a download that its checksum and its own format judge again before
    // any use, and that is removed once applied. Flushing hundreds of megabytes would only
    // delay the install.
    scratch,
};
// Puts source in the place of destination (see ReplaceKind). Only when destination cannot be
// replaced in place (a program that runs from it) is it moved to a ".delete" name first,
// and put back when the source then cannot take its place: every failure leaves the old
// document or the new one at destination, and the source survives a failure.
RESULT_CODE replaceFile(const wchar_t* source, const wchar_t* destination,
                        ReplaceKind kind = ReplaceKind::durable);
// Creates the directory and checks that strictly more than `requiredBytes` are free there.
// A directory that cannot be created gives FAIL_TO_CREATE_DIRECTORY inside `launcherDir` (the
// launcher's directory) and FAIL_TO_INIT_STORAGE elsewhere.
RESULT_CODE ensureDirectorySpace(const wchar_t* directory, std::uint64_t requiredBytes,
                                 const std::wstring& launcherDir);
// Removes the ".delete" leftovers directly in `launcherDir` (the launcher's directory).
void sweepDeleteFiles(const std::wstring& launcherDir);
// Removes the ".delete" leftovers in `dir` and every folder below it (a component's folder,
// where a file in use was moved aside by an update), leaving out the entries directly in `dir`
// named in `skip` (ignoring case) and never following a link.
void sweepDeleteFilesBelow(const std::wstring& dir,
                           std::initializer_list<const wchar_t*> skip = {});

}  // namespace Launcher
