#pragma once
// Bringing one component to the version its manifest offers: nothing, one patch from the
// installed version, or the full package.
#include <functional>
#include <string>

#include "core/result_codes.h"
#include "core/run_services.h"
#include "core/update_kind.h"
#include "update/update_info.h"

namespace Launcher {

// Runs after the package was downloaded and checked, before it is applied; a non-zero code
// stops the attempt.
using BeforeApply =
    std::function<RESULT_CODE(const std::wstring& destDir, const std::wstring& packagePath)>;

// Updates the component of `kind` in componentDir(kind). Waits for the kind's manifest
// loader. NEED_RERUN, before anything is downloaded, when the directory is not writable. A
// patch that cannot be applied, that no CDN serves matching its checksum, or none for the
// installed version leads to the full package; any other failure of the patch is returned as
// it is. Records the new version of the app
// loader and the game. `run` checks the path, tells whether elevation is needed, receives
// progress and the news of the update, and its cancel stops it (null: no run).
RESULT_CODE Update(UPDATE kind, RunServices* run);

// Installs the full package of `remote` into componentDir(kind): downloaded and checked, then
// the folder cleaned (the player's kept entries stay) and the package unpacked.
RESULT_CODE installFullPackage(UPDATE kind, const CUpdateINFO& remote, RunServices* run);

// What follows a successful update of `kind` to `remote`: the run is told, the version record
// saved (the app loader's and the game's; FAIL_TO_WRITE_FILE, with a line naming its folder,
// when it cannot be) and the file index of the new version kept.
RESULT_CODE recordUpdate(UPDATE kind, const CUpdateINFO& remote, RunServices* run);

// Downloads `item` into the temporary directory (resuming, then once more from scratch when
// `beforeApply` is given and the first attempt failed), checked against its checksum on every
// CDN that sends it (INVALID_FILE when none sent a matching one), and applies it to
// `destDir`. The space check counts what an earlier run already downloaded of it; when the
// room is short, unfinished downloads of other packages there are removed first. The package is
// removed afterwards, except after USERCANCELED and NOT_ENOUGH_DISK_FREE_SPACE (a later run resumes
// it). INVALID_ITEM for a null item or one whose file name is unusable.
RESULT_CODE applyItem(const CUpdateINFO::Item* item, const std::wstring& destDir,
                      const BeforeApply& beforeApply, RunServices* run);

// Applies a downloaded file by its type: a patch, a zip package, or NOT_IMPLEMENT.
RESULT_CODE _applyPatch(int type, const std::wstring& packagePath, const std::wstring& destDir,
                        RunServices* run);

// The before-apply step of a full package of `type` downloaded to `packagePath`: a zip package
// is checked first (it opens, its names stay inside, it fits once the directory is cleaned;
// checkPackage's codes), and only then is `destDir` cleaned. A refused package leaves the
// directory untouched.
RESULT_CODE prepareFullPackage(UPDATE kind, int type, const std::wstring& packagePath,
                               const std::wstring& destDir);
// Empties `destDir` before a full package: the launcher's directory never; the game's keeps
// "AA.Storage", "windows" and ".rum" in place (any case of those names).
RESULT_CODE cleanDest(UPDATE kind, const std::wstring& destDir);

// The package's name in the temporary directory: the text after the last "/", "\" or blank
// before the final character of `url`. "" for a name that is empty, "." or "..", or that
// ends with a separator.
std::wstring packageFileName(const std::string& url);

// The room a package of `size` bytes still needs in the temporary directory: the rest of its
// download (`downloaded` bytes are already there) plus its size again for applying it. Twice
// the size for a fresh download; never wraps.
std::uint64_t requiredTmpSpace(std::int64_t size, std::int64_t downloaded = 0);

}  // namespace Launcher
