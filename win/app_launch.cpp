#include "win/app_launch.h"

#include "apply/file_ops.h"
#include "config/storage_layout.h"
#include "core/log.h"
#include "core/strings.h"
#include "events/event.h"
#include "platform/path.h"
#include "platform/process.h"

namespace Launcher {

std::wstring joinArgs(const std::vector<std::wstring>& args) {
    std::wstring joined;
    for (const std::wstring& arg : args) {
        // Leading empty arguments add no blank, later ones do: "", "a", "", "b" gives "a", two
        // blanks, "b".
        if (!joined.empty())
            joined += L' ';
        joined += arg;
    }
    return joined;
}

namespace {

// dir + file when it exists; otherwise the "runProcess.notexist" event and nothing.
bool startableFile(const wchar_t* dir, const std::wstring& file) {
    std::wstring full = withoutTrailingSeparators(dir ? dir : L"");
    if (!full.empty())
        full += platform::kPathSeparator;
    full += file;
    if (pathExists(full.c_str()))
        return true;
    Event event("error", "runProcess.notexist");
    event.setString("file", toUtf8(full));
    enQueue(event);
    return false;
}

}  // namespace

RESULT_CODE runProcess(const wchar_t* dir, const wchar_t* file, const wchar_t* args,
                       const wchar_t* verb) {
    const std::wstring fileText = file ? file : L"";
    const std::wstring argsText = args ? args : L"";
    logMessage("runProcess : %s  %s", toUtf8(fileText).c_str(), toUtf8(argsText).c_str());
    if (!startableFile(dir, fileText))
        return NOT_EXISTS_RUN_FILE;

    platform::SysError err =
        platform::startProcess(dir ? dir : L"", fileText, argsText, verb ? verb : L"");
    if (!err.failed())
        return SUCCESS;
    logMessage("ShellExecute Error %0lx", static_cast<unsigned long>(err.code));
    if (err.code == platform::userCancelledCode())
        return USERCANCELED;
    Event event("error", "FAIL_TO_RUN_PROCESS");
    event.setString("file", toUtf8(fileText)).setInt64("code", err.code);
    enQueue(event);
    return FAIL_TO_RUN_PROCESS;
}

RESULT_CODE runProcessAsPlayer(const wchar_t* dir, const wchar_t* file, const wchar_t* args) {
    const std::wstring fileText = file ? file : L"";
    const std::wstring argsText = args ? args : L"";
    logMessage("runProcess as the player : %s  %s", toUtf8(fileText).c_str(),
               toUtf8(argsText).c_str());
    if (!startableFile(dir, fileText))
        return NOT_EXISTS_RUN_FILE;
    platform::SysError err = platform::startProcessAsPlayer(dir ? dir : L"", fileText, argsText,
                                                            {kHandOffVariablePrefix});
    if (!err.failed())
        return SUCCESS;
    logMessage("cannot start as the player (error %0lx: %s); starting with this process's rights",
               static_cast<unsigned long>(err.code), err.text.c_str());
    return runProcess(dir, file, args, nullptr);
}

}  // namespace Launcher
