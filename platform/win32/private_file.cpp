// A new file only the current user may open: its own protected access list with one entry.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <aclapi.h>

#include <memory>

#include "platform/files.h"
#include "platform/win32/native.h"

namespace platform {
namespace {

// TOKEN_USER: the structure and one SID (at most 68 bytes).
constexpr DWORD kMaxTokenUserBytes = 1024;

// The current user's SID, in `buffer` (TOKEN_USER).
bool currentUser(std::unique_ptr<unsigned char[]>& buffer, PSID& sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    // Closes the token on each return below.
    win32::UniqueHandle owner(token);
    buffer.reset(new unsigned char[kMaxTokenUserBytes]);
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenUser, buffer.get(), kMaxTokenUserBytes, &size))
        return false;
    // The SID lies inside `buffer`, so the buffer has to outlive any use of `sid`.
    sid = reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid;
    return IsValidSid(sid) != FALSE;
}

// Frees what GetNamedSecurityInfoW allocated.
class LocalMemory {
public:
    LocalMemory() = default;
    ~LocalMemory() {
        if (p_)
            LocalFree(p_);
    }
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;
    PSECURITY_DESCRIPTOR* out() { return &p_; }

private:
    PSECURITY_DESCRIPTOR p_ = nullptr;
};

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    return IsWellKnownSid(sid, type) != FALSE;
}

}  // namespace

bool othersMayOpen(const std::wstring& path, bool& shared, SysError& err) {
    std::unique_ptr<unsigned char[]> user;
    PSID self = nullptr;
    if (!currentUser(user, self))
        return err = win32::lastError(), false;
    PACL dacl = nullptr;
    LocalMemory descriptor;
    const DWORD code =
        GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, descriptor.out());
    if (code != ERROR_SUCCESS)
        return err = win32::lastError(code), false;
    // No access list at all lets everyone in.
    shared = dacl == nullptr;
    constexpr DWORD kReading = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    for (DWORD i = 0; dacl && !shared && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry))
            return err = win32::lastError(), false;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = &allowed->SidStart;
        if ((allowed->Mask & kReading) == 0 || EqualSid(sid, self) ||
            isWellKnown(sid, WinLocalSystemSid) || isWellKnown(sid, WinBuiltinAdministratorsSid) ||
            isWellKnown(sid, WinCreatorOwnerSid))
            continue;
        shared = true;
    }
    return true;
}

std::FILE* createPrivateFile(const std::wstring& path, bool& exists, SysError& err) {
    exists = false;
    std::unique_ptr<unsigned char[]> user;
    PSID sid = nullptr;
    if (!currentUser(user, sid))
        return err = win32::lastError(), nullptr;
    // An ACE structure already includes the first DWORD of its SID, which is subtracted to avoid
    // counting it twice. A 28-byte SID needs 8 + 12 - 4 + 28 = 44 bytes.
    const DWORD aclBytes =
        sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
    std::unique_ptr<unsigned char[]> aclBuffer(new unsigned char[aclBytes]);
    auto* acl = reinterpret_cast<ACL*>(aclBuffer.get());
    SECURITY_DESCRIPTOR descriptor;
    // Protected: the folder's inheritable entries do not reach the file.
    if (!InitializeAcl(acl, aclBytes, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return err = win32::lastError(), nullptr;
    // The descriptor only points to the list in `aclBuffer`, so both must live until CreateFileW
    // returns.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    // CREATE_NEW matters because the access list applies only to a file created by this call, not
    // to one already there. Share mode 0 keeps the file from being opened again while the stream
    // is open.
    win32::UniqueHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) {
        // Saved first, because GetFileAttributesW below can replace the last error.
        const DWORD code = GetLastError();
        exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ||
                 GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
        err = win32::lastError(code);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h.get()), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        err = win32::lastError(ERROR_TOO_MANY_OPEN_FILES);
        // The file is open without delete sharing, so the handle must be closed before DeleteFileW
        // can succeed.
        h.reset();
        DeleteFileW(path.c_str());
        return nullptr;
    }
    h.release();
    std::FILE* f = _fdopen(fd, "wb");
    if (!f) {
        err = win32::lastError(ERROR_NOT_ENOUGH_MEMORY);
        // This closes the handle too, which allows the new file to be deleted; the null `f` is
        // then returned.
        _close(fd);
        DeleteFileW(path.c_str());
    }
    return f;
}

}  // namespace platform
