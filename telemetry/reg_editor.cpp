/*
 * Reads and writes string values of the current user's registry through the platform layer and
 * turns failures into log lines and error codes, false or an empty string. An editor holds one key
 * at a time: openKey or createKey has to succeed first, and getValue and setValue then work on
 * that key. The two static helpers run the whole sequence on an editor of their own.
 */
#include "telemetry/reg_editor.h"

#include "core/log.h"
#include "core/strings.h"

namespace Launcher {

// Lets go of the key held so far before trying the new one, so after a failed open later calls do
// not work on the earlier key.
long CRegEditor::openKey(const std::string& path) {
    release();
    platform::RegistryKey key = nullptr;
    platform::SysError err = platform::openRegistryKey(fromUtf8(path), key);
    if (err.failed()) {
        logMessage("fail to call ::RegOpenKeyExA regKey : %s 0x%0x", path.c_str(),
                   static_cast<unsigned>(err.code));
        return err.code;
    }
    reset(key);
    return 0;
}

long CRegEditor::createKey(const std::string& path) {
    release();
    platform::RegistryKey key = nullptr;
    platform::SysError err = platform::createRegistryKey(fromUtf8(path), key);
    if (err.failed()) {
        logMessage("fail to call ::RegCreateKeyExA regKey : %s 0x%0x", path.c_str(),
                   static_cast<unsigned>(err.code));
        return err.code;
    }
    reset(key);
    return 0;
}

bool CRegEditor::getValue(const std::string& name, std::string& value) {
    value.clear();
    const std::wstring wideName = fromUtf8(name);
    platform::RegistryValueInfo info;
    platform::SysError err = platform::queryRegistryValue(get(), wideName, info);
    // A size of exactly 65536 bytes still passes; 65537 is handled like a failed query, log line
    // included, before the type is looked at.
    if (!err.failed() && info.size > kMaxValueBytes)
        err.code = platform::registryMoreDataCode();
    if (err.failed()) {
        logMessage("fail to call ::RegQueryValueExA name : %s 0x%0x", name.c_str(),
                   static_cast<unsigned>(err.code));
        return false;
    }
    if (info.type != platform::kRegistryString)
        return false;
    if (info.size == 0) {
        logMessage("dwLen == 0");
        return false;
    }
    // Room for one byte more than reported, as for a terminating NUL the registry may add.
    std::string data;
    err = platform::readRegistryValue(get(), wideName, info.size + 1, info, data);
    if (err.failed()) {
        logMessage("fail to call ::RegQueryValueExA name : %s 0x%0x", name.c_str(),
                   static_cast<unsigned>(err.code));
        return false;
    }
    // The value can be rewritten between the size query and the read, so the type is checked
    // again.
    if (info.type != platform::kRegistryString) {
        logMessage("type mismatch REG_SZ != 0x%0x", static_cast<unsigned>(info.type));
        return false;
    }
    value = std::move(data);
    return true;
}

long CRegEditor::setValue(const std::string& name, const std::string& bytes) {
    platform::SysError err =
        platform::writeRegistryValue(get(), fromUtf8(name), platform::kRegistryString, bytes);
    if (err.failed()) {
        logMessage("fail to call ::RegSetValueExA name : %s 0x%0x", name.c_str(),
                   static_cast<unsigned>(err.code));
        return err.code;
    }
    return 0;
}

std::string CRegEditor::readString(const std::string& path, const std::string& name) {
    CRegEditor reg;
    std::string value;
    if (reg.openKey(path) != 0 || !reg.getValue(name, value))
        return std::string();
    return value;
}

long CRegEditor::writeString(const std::string& path, const std::string& name,
                             const std::string& bytes) {
    CRegEditor reg;
    // A key created here stays even when setting the value then fails; the caller gets the code of
    // the step that failed.
    if (long code = reg.createKey(path))
        return code;
    return reg.setValue(name, bytes);
}

}  // namespace Launcher
