#include "expapply/io.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

#if !defined(_WIN32)
// Files above 2 GiB in a 32-bit build need 64-bit file offsets (_FILE_OFFSET_BITS=64).
static_assert(sizeof(off_t) == 8, "the library needs large-file support");
#endif

namespace expapply {
namespace {

// How many temporary names are tried next to one target.
constexpr int kMaxTempNames = 100;
// How many ".delete" names are tried for a target that is in use.
constexpr int kMaxAsideNames = 100;

#if defined(_WIN32)
// Pauses between the tries of a call that another program's open handle blocks.
constexpr int kHeldPausesMs[] = {50, 100, 200, 400, 800, 1000, 1000};
constexpr int kHeldPauses = sizeof kHeldPausesMs / sizeof kHeldPausesMs[0];
constexpr int kDeniedPauses = 3;
constexpr int kSharingViolation = 32;
constexpr int kLockViolation = 33;
constexpr int kAccessDenied = 5;

// Whether a call that failed with the system's code `code` after `tries` pauses is tried again.
bool triesAgain(int code, int tries) {
    if (code == kSharingViolation || code == kLockViolation)
        return tries < kHeldPauses;
    return code == kAccessDenied && tries < kDeniedPauses;
}

#endif

// The system's code of a failed std::filesystem call (0 where no pause ever helps).
int systemCode(const std::error_code& ec) {
#if defined(_WIN32)
    if (ec.category() == std::system_category())
        return ec.value();
    return ec == std::errc::permission_denied ? kAccessDenied : 0;
#else
    (void)ec;
    return 0;
#endif
}

// Runs `call` until it succeeds or fails in a way a pause does not cure; `code` gives the
// system's code of the last failure.
template <typename Call, typename Code>
bool whileHeld(Call call, Code code) {
    for (int tries = 0;; ++tries) {
        if (call())
            return true;
#if defined(_WIN32)
        if (!triesAgain(code(), tries))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kHeldPausesMs[tries]));
#else
        (void)code;
        return false;
#endif
    }
}

// A new file opened for binary writing; null when the name exists. The Windows C runtime
// ignores the "x" of fopen modes (it would truncate an existing file), so there the file is
// created with O_EXCL.
std::FILE* createNewFile(const fs::path& path) {
#if defined(_WIN32)
    const int fd =
        _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return nullptr;
    std::FILE* f = _fdopen(fd, "wb");
    if (!f)
        _close(fd);
    return f;
#else
    return std::fopen(path.c_str(), "wbx");
#endif
}

// The first "<target>.deleteNN" name that is free; empty when none is. The launcher removes
// such leftovers beside itself at its next start, as it does for the files it moves aside.
fs::path asideName(const fs::path& target) {
    for (int i = 0; i < kMaxAsideNames; ++i) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".delete%02d", i);
        fs::path candidate = target;
        candidate += suffix;
        std::error_code ec;
        if (fs::symlink_status(candidate, ec).type() == fs::file_type::not_found)
            return candidate;
    }
    return fs::path();
}

// Renames `from` onto `to`. A `to` that cannot be replaced in place (on Windows a program or
// library in use: it can be moved, not overwritten) is moved aside under a ".delete" name
// first, and moved back when the rename still fails.
void renameOnto(const fs::path& from, const fs::path& to, std::error_code& ec) {
#if defined(_WIN32)
    // A read-only file is replaced like any other: Windows refuses to rename onto it.
    std::error_code probe;
    const fs::file_status old = fs::status(to, probe);
    if (!probe && fs::is_regular_file(old) &&
        (old.permissions() & fs::perms::owner_write) == fs::perms::none)
        fs::permissions(to, fs::perms::owner_write, fs::perm_options::add, probe);
#endif
    renameWaiting(from, to, ec);
    if (!ec || !fs::exists(to))
        return;
    const fs::path aside = asideName(to);
    std::error_code moved;
    if (aside.empty())
        return;
    fs::rename(to, aside, moved);
    if (moved)
        return;
    ec.clear();
    fs::rename(from, to, ec);
    if (ec)
        fs::rename(aside, to, moved);
    else
        fs::remove(aside, moved);  // still in use it stays for the launcher's sweep
}

}  // namespace

fs::path pathFromUtf8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

fs::path pathFromWide(const wchar_t* text) {
#if defined(_WIN32)
    return fs::path(std::wstring(text));
#else
    // wchar_t holds code points here; encode them as UTF-8 bytes for the kernel.
    std::string out;
    for (const wchar_t* p = text; *p; ++p) {
        const char32_t c = static_cast<char32_t>(*p);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return fs::path(out);
#endif
}

std::FILE* openFile(const fs::path& path, const char* mode) {
    std::FILE* f = nullptr;
#if defined(_WIN32)
    std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
    whileHeld(
        [&] {
            _doserrno = 0;
            return (f = _wfopen(path.c_str(), wmode.c_str())) != nullptr;
        },
        [] { return static_cast<int>(_doserrno); });
#else
    f = std::fopen(path.c_str(), mode);
#endif
    return f;
}

void renameWaiting(const fs::path& from, const fs::path& to, std::error_code& ec) {
    whileHeld(
        [&] {
            fs::rename(from, to, ec);
            return !ec;
        },
        [&] { return systemCode(ec); });
}

bool removeWaiting(const fs::path& path, std::error_code& ec) {
    bool removed = false;
    whileHeld(
        [&] {
            removed = fs::remove(path, ec);
            return !ec;
        },
        [&] { return systemCode(ec); });
    return removed;
}

bool seekTo(std::FILE* f, std::uint64_t offset) {
#if defined(_WIN32)
    return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool readExact(std::FILE* f, void* data, std::size_t size) {
    return std::fread(data, 1, size, f) == size;
}

ExaPatchCode writeFailureCode(int error) {
    return error == ENOSPC ? EXAPATCH_DISK_FULL : EXAPATCH_WRITE_FAILED;
}

TempFile::TempFile(const fs::path& target) : target_(target) {
    for (int i = 0; i < kMaxTempNames && !file_; ++i) {
        fs::path candidate = target;
        candidate += ".xp~" + std::to_string(i);
        // "x": never reuse or write through something already there.
        if (std::FILE* f = createNewFile(candidate)) {
            file_ = _Util::FilePtr(f);
            temp_ = candidate;
        }
    }
}

TempFile::~TempFile() {
    if (committed_ || temp_.empty())
        return;
    file_.release();
    std::error_code ec;
    fs::remove(temp_, ec);
}

ExaPatchCode TempFile::write(const void* data, std::size_t size) {
    if (!file_)
        return EXAPATCH_WRITE_FAILED;
    if (size && std::fwrite(data, 1, size, file_.get()) != size)
        return writeFailureCode(errno);
    return EXAPATCH_SUCCESS;
}

ExaPatchCode TempFile::commit(fs::perms perms) {
    if (!file_)
        return EXAPATCH_WRITE_FAILED;
    errno = 0;
    if (std::fflush(file_.get()) != 0 || !file_.close())
        return writeFailureCode(errno);
    std::error_code ec;
    fs::permissions(temp_, perms, fs::perm_options::replace, ec);
    if (ec)
        return EXAPATCH_SET_ATTRIB_FAILED;
    renameOnto(temp_, target_, ec);
    if (ec)
        return EXAPATCH_RENAME_FAILED;
    committed_ = true;
    return EXAPATCH_SUCCESS;
}

}  // namespace expapply
