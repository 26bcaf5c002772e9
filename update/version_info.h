#pragma once
// The installed state of a component: its local version record.
#include <string>

#include "config/json_mapper.h"
#include "core/update_kind.h"
#include "util/singleton.h"

namespace Launcher {

// "launcher", "app_loader", "app_game"; "UnknownType" for any other value.
const char* updateKindName(int kind);

// Versions are opaque texts: the same exactly when byte for byte equal.
inline bool isSameVersion(const std::string& a, const std::string& b) {
    return a == b;
}

class CVersionInfo : public CJsonMapper, public _Util::TKeyInstance<UPDATE, CVersionInfo, 0> {
public:
    // Members in order; the four strings are bound under "update".
    std::wstring loadedPath;  // the file the record was read from ("" for the launcher)
    UPDATE kind = none;
    std::string name;
    std::string version;
    std::string path;
    std::string arch;

    // Loads the record of `kind`: the launcher's from resource 166, the app loader's and the
    // game's from their files (a missing or broken file leaves the members empty); kind 0
    // loads nothing. A record without a name takes the name of its kind.
    explicit CVersionInfo(UPDATE kind);
    ~CVersionInfo() override;

    // Logs "load from file : %s", remembers the path, then loads as CJsonMapper does.
    RESULT_CODE loadFile(const wchar_t* file) override;

    // After an update: the remote version, and the install directory (without trailing
    // separators) when `componentDir` is non-empty. Does not save.
    void updateFrom(const CVersionInfo& remote, const std::wstring& componentDir);

    // Whether a file can be created beside the loaded record, so that a save can succeed
    // (true when nothing was loaded from a file).
    bool recordFolderWritable() const;
    // The folder of the loaded record, with one trailing separator ("" for none).
    std::wstring recordFolder() const;

    // The file of a kind's record: storageDir + "app_loader_version.json", gameDir +
    // "app_game_version.json"; "" for the other kinds.
    static std::wstring recordPath(UPDATE kind);

protected:
    struct Unloaded {};
    // Binds the members and sets the kind; reads nothing (for remote manifests).
    CVersionInfo(UPDATE kind, Unloaded);
};

}  // namespace Launcher
