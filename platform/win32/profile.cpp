// Profile files through the system's reader. It reads UTF-16LE with a byte-order mark and
// text in the ANSI code page; a file of UTF-8 without a byte-order mark reaches it as ANSI, so
// names are looked up in that form and a value whose ANSI bytes are valid UTF-8 is decoded as
// UTF-8. A UTF-8 byte-order mark is not skipped by Windows' reader (Wine's skips it): its
// first line, the first section's header, would be lost, so such a file is read by the
// layer's own reader.
#include "platform/profile.h"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "platform/files.h"
#include "platform/profile_text.h"
#include "platform/text.h"
#include "platform/win32/native.h"

namespace platform {
namespace {

// Returned for a missing key: text no profile value can hold.
constexpr const wchar_t kMissing[] = L"\x01\x02\x03";

enum class Mark { none, utf16, utf8 };

// The byte-order mark the file starts with; nullopt when it cannot be opened for reading (the
// system's reader would then give the default too, or read a file that the layer's own checks
// refuse).
std::optional<Mark> byteOrderMark(const std::wstring& file) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(openFile(file, "rb"), &std::fclose);
    if (!f)
        return std::nullopt;
    unsigned char head[3] = {};
    const size_t n = std::fread(head, 1, sizeof head, f.get());
    if (n >= 2 && head[0] == 0xFF && head[1] == 0xFE)
        return Mark::utf16;
    if (n >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF)
        return Mark::utf8;
    return Mark::none;
}

std::string ansiBytes(const std::wstring& text) {
    if (text.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::wstring fromAnsi(const std::string& bytes) {
    if (bytes.empty())
        return std::wstring();
    const int n =
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
    return out;
}

bool isAscii(const std::wstring& text) {
    for (wchar_t c : text) {
        if (c >= 0x80)
            return false;
    }
    return true;
}

// A name as the reader sees it when the file is UTF-8 read as ANSI.
std::wstring asAnsiRead(const std::wstring& name) {
    return isAscii(name) ? name : fromAnsi(utf8FromWide(name));
}

}  // namespace

namespace win32 {

std::wstring readProfileStringWith(ProfileReader reader, const std::wstring& file,
                                   const std::wstring& section, const std::wstring& key,
                                   const std::wstring& defaultValue) {
    if (file.empty())
        return defaultValue;
    const auto size = fileSizeOf(file);
    if (!size || *size > kProfileFileMaxBytes)
        return defaultValue;
    // A bare name would be looked for in the Windows folder.
    wchar_t full[MAX_PATH * 4] = {};
    const DWORD n = GetFullPathNameW(file.c_str(), MAX_PATH * 4, full, nullptr);
    if (n == 0 || n >= MAX_PATH * 4)
        return defaultValue;
    const std::optional<Mark> mark = byteOrderMark(full);
    if (!mark)
        return defaultValue;
    if (*mark == Mark::utf8) {
        std::string bytes;
        if (!readProfileBytes(full, bytes))
            return defaultValue;
        return profileValue(bytes, section, key, defaultValue);
    }
    const bool unicode = *mark == Mark::utf16;
    const std::wstring wantedSection = unicode ? section : asAnsiRead(section);
    const std::wstring wantedKey = unicode ? key : asAnsiRead(key);

    wchar_t value[kProfileValueMaxChars + 1] = {};
    reader(wantedSection.c_str(), wantedKey.c_str(), kMissing, value, kProfileValueMaxChars + 1,
           full);
    std::wstring out = value;
    if (out == kMissing)
        return defaultValue;
    if (!unicode && !isAscii(out)) {
        bool ok = false;
        std::wstring decoded = wideFromUtf8(ansiBytes(out), &ok);
        if (ok)
            out = decoded;
    }
    return out;
}

}  // namespace win32

std::wstring readProfileString(const std::wstring& file, const std::wstring& section,
                               const std::wstring& key, const std::wstring& defaultValue) {
    return win32::readProfileStringWith(&GetPrivateProfileStringW, file, section, key,
                                        defaultValue);
}

}  // namespace platform
