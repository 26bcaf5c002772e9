/*
 * Starts a child process, waits for its exit code and can end it early. A start builds the command
 * line and a merged environment block, then returns an object holding the process handle. That
 * object is given up by wait(), so an exit code can be fetched once; kill() only requests the end
 * and leaves the object in place for a later wait().
 */
#include "platform/child_process.h"

#include <windows.h>

#include <new>

#include "platform/os.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/win32/native.h"

namespace platform {
namespace {

// The exit code a child ended by kill() reports: -1, as for a POSIX child ended by a signal.
constexpr UINT kKilledExitCode = static_cast<UINT>(-1);

// The environment block of this process with `env` replacing variables of the same name
// (names compared as Windows does, letter case aside).
std::wstring environmentBlock(const ChildProcess::Environment& env) {
    // The block is a run of name=value strings, each ended by a null, with one more null closing
    // the list. The given variables go first, and inherited ones of the same name are then left
    // out, so no name from env appears twice because of inheritance.
    std::wstring block;
    for (const auto& [name, value] : env) {
        block += name + L'=' + value;
        block.push_back(L'\0');
    }
    if (wchar_t* own = GetEnvironmentStringsW()) {
        for (const wchar_t* e = own; *e; e += std::wstring_view(e).size() + 1) {
            const std::wstring_view entry(e);
            // Entries such as "=C:=C:\dir" start with '='; their name runs to the second '='.
            const size_t eq = entry.find(L'=', 1);
            const std::wstring_view name = entry.substr(0, eq);
            bool replaced = false;
            for (const auto& item : env)
                replaced = replaced || equalsIgnoreCase(item.first, name);
            if (!replaced) {
                block.append(entry);
                block.push_back(L'\0');
            }
        }
        FreeEnvironmentStringsW(own);
    }
    block.push_back(L'\0');
    return block;
}

}  // namespace

struct ChildProcessObject {
    HANDLE process = nullptr;
};

ChildProcessObject* os::startChildProcess(const ChildProcessObject* owned, const std::wstring& file,
                                          const std::vector<std::wstring>& args,
                                          const ChildProcess::Environment& env, SysError* err) {
    if (owned || file.empty()) {
        if (err)
            *err = win32::lastError(owned ? ERROR_BUSY : ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::vector<std::wstring> argv{file};
    argv.insert(argv.end(), args.begin(), args.end());
    // The program path is also the first argument, as C programs expect in argv[0].
    std::wstring commandLine = quoteCommandLine(argv);
    std::wstring block = environmentBlock(env);

    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    ZeroMemory(&info, sizeof info);
    // CreateProcessW may write to the command line, so it gets a mutable buffer. The Unicode flag
    // is required because the block holds wide characters.
    if (!CreateProcessW(file.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info)) {
        if (err)
            *err = win32::lastError();
        return nullptr;
    }
    // Only the process handle is needed from here on; an open thread handle would leak.
    CloseHandle(info.hThread);
    auto* child = new (std::nothrow) ChildProcessObject{info.hProcess};
    if (!child) {
        // The child already runs but nothing could own it, so it is ended and the caller sees a
        // failed start.
        TerminateProcess(info.hProcess, kKilledExitCode);
        CloseHandle(info.hProcess);
        if (err)
            *err = win32::lastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return child;
}

std::optional<int> ChildProcess::wait() {
    if (!child_)
        return std::nullopt;
    win32::UniqueHandle process(child_->process);
    // The object goes before the wait begins, so even a failed wait leaves child_ null and a
    // second call returns nullopt.
    delete child_;
    child_ = nullptr;
    DWORD code = 0;
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.get(), &code))
        return std::nullopt;
    return static_cast<int>(code);
}

bool ChildProcess::kill() {
    return child_ && TerminateProcess(child_->process, kKilledExitCode);
}

}  // namespace platform
