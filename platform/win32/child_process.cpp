#include "platform/child_process.h"

#include <windows.h>

#include <cstdint>

#include "platform/text.h"
#include "platform/win32/native.h"

namespace platform {
namespace {

static_assert(sizeof(long) >= sizeof(HANDLE), "the child's handle is kept in its id");

// The exit code a child ended by kill() reports: -1, as for a POSIX child ended by a signal.
constexpr UINT kKilledExitCode = static_cast<UINT>(-1);

HANDLE handleOf(long id) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(id));
}

// The environment block of this process with `env` replacing variables of the same name
// (names compared as Windows does, letter case aside).
std::wstring environmentBlock(const ChildProcess::Environment& env) {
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

ChildProcess::~ChildProcess() {
    if (id_ != 0) {
        kill();
        wait();
    }
}

bool ChildProcess::start(const std::wstring& file, const std::vector<std::wstring>& args,
                         const Environment& env, SysError* err) {
    if (id_ != 0 || file.empty()) {
        if (err)
            *err = win32::lastError(id_ != 0 ? ERROR_BUSY : ERROR_FILE_NOT_FOUND);
        return false;
    }
    std::wstring commandLine = win32::quoteArgument(file);
    for (const std::wstring& a : args)
        commandLine += L' ' + win32::quoteArgument(a);
    std::wstring block = environmentBlock(env);

    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    ZeroMemory(&info, sizeof info);
    if (!CreateProcessW(file.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info)) {
        if (err)
            *err = win32::lastError();
        return false;
    }
    CloseHandle(info.hThread);
    id_ = static_cast<long>(reinterpret_cast<std::intptr_t>(info.hProcess));
    return true;
}

std::optional<int> ChildProcess::wait() {
    if (id_ == 0)
        return std::nullopt;
    win32::UniqueHandle process(handleOf(id_));
    id_ = 0;
    DWORD code = 0;
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.get(), &code))
        return std::nullopt;
    return static_cast<int>(code);
}

bool ChildProcess::kill() {
    return id_ != 0 && TerminateProcess(handleOf(id_), kKilledExitCode);
}

}  // namespace platform
