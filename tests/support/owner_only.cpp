/*
 * Compares a file's protection with one exact form and answers false for everything else,
 * including a query that fails, so an unreadable file never counts as protected.
 */
#include "tests/support/owner_only.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h:
#include <aclapi.h>

#include <memory>
#endif

namespace testsupport {

#ifdef _WIN32
bool onlyTheOwnerMayOpen(const std::filesystem::path& file) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(file.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    struct LocalFreer {
        void operator()(void* p) const { LocalFree(p); }
    };
    // dacl and the entry read from it point into this descriptor, so it stays allocated until the
    // function returns.
    std::unique_ptr<void, LocalFreer> owner(descriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // A null list grants everyone access, so it is refused before AceCount is read.
    if (!dacl || !GetSecurityDescriptorControl(descriptor, &control, &revision) ||
        !(control & SE_DACL_PROTECTED) || dacl->AceCount != 1)
        return false;
    void* ace = nullptr;
    if (!GetAce(dacl, 0, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
        return false;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    unsigned char user[1024];
    DWORD size = 0;
    const bool read = GetTokenInformation(token, TokenUser, user, sizeof user, &size);
    CloseHandle(token);
    // SidStart is the first word of a SID that runs on past the structure, hence its address.
    return read && EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart,
                            reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
}
#else
bool onlyTheOwnerMayOpen(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A failed status() carries perms::unknown, which differs from 0600, so ec needs no test.
    return fs::status(file, ec).permissions() == (fs::perms::owner_read | fs::perms::owner_write);
}
#endif

}  // namespace testsupport
