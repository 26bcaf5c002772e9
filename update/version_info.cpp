#include "update/version_info.h"

#include "apply/file_ops.h"
#include "config/resources.h"
#include "config/storage_layout.h"
#include "core/components.h"
#include "core/log.h"
#include "core/strings.h"
#include "util/owner.h"

namespace Launcher {

const char* updateKindName(int kind) {
    const ComponentRow* row = componentRow(static_cast<UPDATE>(kind));
    return row ? row->name : "UnknownType";
}

// The loading constructor delegates here, so the bindings exist before any text is parsed into
// them.
CVersionInfo::CVersionInfo(UPDATE k, Unloaded) : kind(k) {
    bind(&name, "update", "name");
    bind(&version, "update", "version");
    bind(&path, "update", "path");
    bind(&arch, "update", "arch");
}

CVersionInfo::CVersionInfo(UPDATE k) : CVersionInfo(k, Unloaded{}) {
    if (kind == none)
        return;
    const ComponentRow* row = componentRow(kind);
    if (row && !row->recordFile) {
        std::string text = loadResourceText(kLauncherVersionResource);
        loadString(text.c_str());
    } else {
        std::wstring file = recordPath(kind);
        if (!file.empty())
            loadFile(file.c_str());
    }
    if (name.empty())
        name = updateKindName(kind);
}

CVersionInfo::~CVersionInfo() = default;

std::wstring CVersionInfo::recordFolder() const {
    if (loadedPath.empty())
        return std::wstring();
    return withTrailingSeparator(parentPath(loadedPath));
}

bool CVersionInfo::recordFolderWritable() const {
    const std::wstring folder = recordFolder();
    if (folder.empty())
        return true;
    _Util::FilePtr probe;
    platform::SysError err;
    const std::wstring name = createTempFile((folder + L"_check4write").c_str(), probe, err);
    if (name.empty())
        return !err.failed();  // every probe name taken: the save decides
    probe.close();
    removeFile(name.c_str());
    return true;
}

RESULT_CODE CVersionInfo::loadFile(const wchar_t* file) {
    logMessage("load from file : %s", toUtf8(file).c_str());
    // Set before the load, so the path is known even when loading fails.
    loadedPath = file ? file : L"";
    return CJsonMapper::loadFile(file);
}

void CVersionInfo::updateFrom(const CVersionInfo& remote, const std::wstring& componentDir) {
    // Only version and path change; name and arch keep their local values.
    version = remote.version;
    if (!componentDir.empty())
        path = toUtf8(withoutTrailingSeparators(componentDir));
}

std::wstring CVersionInfo::recordPath(UPDATE kind) {
    const ComponentRow* row = componentRow(kind);
    if (!row || !row->recordFile)
        return std::wstring();
    return versionRecordDir(kind) + row->recordFile;
}

}  // namespace Launcher
