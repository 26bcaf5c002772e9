// Starting a program as the signed-in player from an elevated process: the desktop shell's
// token (the player's own, not elevated), that user's environment and CreateProcessWithTokenW.
#include <windows.h>
// After windows.h:
#include <userenv.h>

#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/win32/native.h"
#include "platform/win32/player_start.h"

namespace platform {
namespace {

// A block of CreateEnvironmentBlock, destroyed with the owner.
class EnvironmentBlock {
public:
    EnvironmentBlock() = default;
    ~EnvironmentBlock() {
        if (block_)
            DestroyEnvironmentBlock(block_);
    }
    EnvironmentBlock(const EnvironmentBlock&) = delete;
    EnvironmentBlock& operator=(const EnvironmentBlock&) = delete;
    void** out() { return &block_; }
    const wchar_t* get() const { return static_cast<const wchar_t*>(block_); }

private:
    void* block_ = nullptr;
};

// The strings of GetEnvironmentStringsW, freed with the owner.
class OwnEnvironment {
public:
    OwnEnvironment() : strings_(GetEnvironmentStringsW()) {}
    ~OwnEnvironment() {
        if (strings_)
            FreeEnvironmentStringsW(strings_);
    }
    OwnEnvironment(const OwnEnvironment&) = delete;
    OwnEnvironment& operator=(const OwnEnvironment&) = delete;
    const wchar_t* get() const { return strings_; }

private:
    wchar_t* strings_;
};

// The "NAME=value" entries of a double-NUL-terminated block.
std::vector<std::wstring> entriesOf(const wchar_t* block) {
    std::vector<std::wstring> out;
    for (const wchar_t* p = block; p && *p; p += out.back().size() + 1)
        out.emplace_back(p);
    return out;
}

bool carried(const std::wstring& entry, const std::vector<std::wstring>& prefixes) {
    // Entries of the drive's current folders ("=C:=C:\...") are never carried.
    if (entry.empty() || entry[0] == L'=')
        return false;
    for (const std::wstring& prefix : prefixes) {
        if (!prefix.empty() && startsWithIgnoreCase(entry, prefix))
            return true;
    }
    return false;
}

}  // namespace

namespace win32 {

SysError startWithToken(HANDLE token, const std::wstring& dir, const std::wstring& file,
                        const std::wstring& parameters,
                        const std::vector<std::wstring>& carriedPrefixes) {
    if (file.empty())
        return lastError(ERROR_FILE_NOT_FOUND);
    // The token user's own variables (profile, application data), not those of the account
    // this process runs as, with the carried variables of this process.
    EnvironmentBlock userBlock;
    if (!CreateEnvironmentBlock(userBlock.out(), token, FALSE))
        return lastError();
    std::vector<std::wstring> entries;
    for (std::wstring& entry : entriesOf(userBlock.get())) {
        if (!carried(entry, carriedPrefixes))
            entries.push_back(std::move(entry));
    }
    OwnEnvironment own;
    for (std::wstring& entry : entriesOf(own.get())) {
        if (carried(entry, carriedPrefixes))
            entries.push_back(std::move(entry));
    }
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';

    std::wstring program = file;
    if (!dir.empty() && file.find_first_of(L"\\/:") == std::wstring::npos)
        program = (dir.back() == L'\\' ? dir : dir + L'\\') + file;
    std::wstring commandLine = quoteCommandLine({program});
    if (!parameters.empty())
        commandLine += L' ' + parameters;

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION started{};
    if (!CreateProcessWithTokenW(token, 0, program.c_str(), commandLine.data(),
                                 CREATE_UNICODE_ENVIRONMENT, block.data(),
                                 dir.empty() ? nullptr : dir.c_str(), &startup, &started))
        return lastError();
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return SysError{};
}

}  // namespace win32

SysError os::startProcessAsPlayer(const std::wstring& dir, const std::wstring& file,
                                  const std::wstring& parameters,
                                  const std::vector<std::wstring>& carriedPrefixes) {
    HWND shell = GetShellWindow();
    DWORD shellProcessId = 0;
    if (!shell || !GetWindowThreadProcessId(shell, &shellProcessId) || shellProcessId == 0)
        return win32::lastError(ERROR_NOT_FOUND);
    win32::UniqueHandle shellProcess(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shellProcessId));
    if (!shellProcess.valid())
        return win32::lastError();
    HANDLE raw = nullptr;
    if (!OpenProcessToken(shellProcess.get(), TOKEN_DUPLICATE, &raw))
        return win32::lastError();
    win32::UniqueHandle shellToken(raw);
    raw = nullptr;
    const DWORD access = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY |
                         TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;
    if (!DuplicateTokenEx(shellToken.get(), access, nullptr, SecurityImpersonation, TokenPrimary,
                          &raw))
        return win32::lastError();
    win32::UniqueHandle token(raw);
    return win32::startWithToken(token.get(), dir, file, parameters, carriedPrefixes);
}

}  // namespace platform
