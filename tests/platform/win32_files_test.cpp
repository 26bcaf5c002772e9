// The Win32 calls where Windows is stricter than Wine shows by default: paths beyond MAX_PATH,
// files another program holds open, read-only files, the real machine under WOW64 and error
// texts in the player's language.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/win32/native.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::win32::filePath;
using platform::win32::prefixedFullPath;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

TEST(Win32LongPaths, EveryPathTakesTheAbsolutePrefixedFormOnce) {
    const struct {
        const wchar_t* full;
        const wchar_t* prefixed;
    } cases[] = {
        {L"C:\\Games\\Corvina\\Game\\a.pak", L"\\\\?\\C:\\Games\\Corvina\\Game\\a.pak"},
        {L"\\\\server\\share\\Game\\a.pak", L"\\\\?\\UNC\\server\\share\\Game\\a.pak"},
        {L"\\\\?\\C:\\already", L"\\\\?\\C:\\already"},
        {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
        {L"\\\\.\\pipe\\name", L"\\\\.\\pipe\\name"},
        {L"\\??\\C:\\object", L"\\??\\C:\\object"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(prefixedFullPath(c.full), c.prefixed) << platform::utf8FromWide(c.full);

    // Relative names, "..", "." and forward slashes are resolved before the prefix, which the
    // system would take literally.
    TempDir tmp;
    // Names are appended to this directly, so it has to end with a separator.
    const std::wstring dir = tmp.dir();
    // "a" is never created: the ".." is resolved in the text alone, so a\..\b/./c.txt becomes
    // b\c.txt.
    EXPECT_EQ(filePath(dir + L"a\\..\\b/./c.txt"), prefixedFullPath(dir + L"b\\c.txt"));
    // Behind an existing prefix the text is already literal, so ".." has to stay as it is.
    EXPECT_EQ(filePath(L"\\\\?\\" + dir + L"a\\..\\b"), L"\\\\?\\" + dir + L"a\\..\\b");
    wchar_t current[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, current), 0u);
    std::wstring here = current;
    if (here.back() != L'\\')
        here += L'\\';
    EXPECT_EQ(filePath(L"name.txt"), prefixedFullPath(here + L"name.txt"));
}

TEST(Win32LongPaths, ATreeDeeperThanMaxPathIsWrittenMovedListedAndRemoved) {
    TempDir tmp;
    std::wstring dir = tmp.dir() + L"deep";
    platform::SysError err;
    ASSERT_TRUE(platform::makeDirectory(dir, err)) << err.text;
    // Each round adds 41 characters, a backslash and a 40-letter name, and creates that one level
    // before going deeper. The path ends between 320 and 360 characters, beyond MAX_PATH (260),
    // while each single name stays well below the file system's own limit for a name.
    while (dir.size() < 320) {
        dir += L"\\" + std::wstring(40, L'd');
        ASSERT_TRUE(platform::makeDirectory(dir, err)) << err.text;
    }
    const std::wstring file = dir + L"\\data.pak";
    const std::wstring temp = file + L".tmp00";
    ASSERT_GT(file.size(), 300u);
    {
        // The stream is synced and closed before commitFile, so that the content is complete and
        // this test holds no handle on the file when it takes its final name.
        std::FILE* f = platform::openFile(temp, "wb", &err);
        ASSERT_NE(f, nullptr) << err.text;
        ASSERT_EQ(std::fwrite("content", 1, 7, f), 7u);
        EXPECT_TRUE(platform::syncStream(f, err)) << err.text;
        std::fclose(f);
    }
    EXPECT_TRUE(platform::commitFile(temp, file, err)) << err.text;
    EXPECT_EQ(platform::entryKind(file), platform::EntryKind::file);
    EXPECT_EQ(platform::fileSizeOf(file), 7u);
    EXPECT_TRUE(platform::setFileTime(file, 2000000000, err)) << err.text;
    EXPECT_TRUE(platform::copyFileReplace(file, file + L".copy", err)) << err.text;
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(platform::listDirectory(dir, entries, err)) << err.text;
    // data.pak and its copy. A temporary file left behind by commitFile would be a third entry.
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_TRUE(platform::freeBytes(dir).has_value());
    EXPECT_TRUE(platform::removeTree(tmp.dir() + L"deep", err)) << err.text;
    EXPECT_EQ(platform::entryKind(tmp.dir() + L"deep"), platform::EntryKind::none);
}

// Holds a file open without sharing, as a scanner may, and lets it go after `ms`.
class HeldFile {
public:
    // Share mode 0 makes other attempts to open the file fail with a sharing violation until the
    // handle is closed. The file is opened in the initializer, before the thread starts, so it is
    // already held when the constructor returns.
    HeldFile(const std::wstring& path, int ms)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {
        // The thread uses this object's handle through `this`, so the object has to outlive it;
        // the destructor sees to that.
        release_ = std::thread([this, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            CloseHandle(handle_);
        });
    }
    // Destroying a thread that is still joinable would end the process. The join also means the
    // handle has been closed once the object is gone.
    ~HeldFile() { release_.join(); }
    // Tells whether the open succeeded, not whether the file is still held: closing the handle
    // leaves handle_ unchanged.
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
    std::thread release_;
};

TEST(Win32HeldFiles, CallsWaitForAFileAnotherProgramHoldsForAMoment) {
    TempDir tmp;
    const std::wstring held = tmp.file("held.pak"), source = tmp.file("new.pak");
    const struct {
        const char* name;
        // A plain function pointer is enough, since none of the lambdas captures anything; the
        // paths come in as arguments.
        bool (*call)(const std::wstring& held, const std::wstring& source, platform::SysError&);
        const char* expected;  // the held file's content afterwards; null: it is gone
    } cases[] = {
        {"open for reading",
         [](const std::wstring& h, const std::wstring&, platform::SysError& e) {
             std::FILE* f = platform::openFile(h, "rb", &e);
             // A failed open gives null, which counts as a failed call without reaching fclose.
             return f && std::fclose(f) == 0;
         },
         "old"},
        {"replace",
         [](const std::wstring& h, const std::wstring& s, platform::SysError& e) {
             return platform::movePath(s, h, e);
         },
         "new"},
        {"copy over",
         [](const std::wstring& h, const std::wstring& s, platform::SysError& e) {
             return platform::copyFileReplace(s, h, e);
         },
         "new"},
        {"remove",
         [](const std::wstring& h, const std::wstring&, platform::SysError& e) {
             return platform::removeEntry(h, e);
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written anew for each case, because the cases use them up: "replace"
        // moves new.pak away and "remove" deletes held.pak.
        writeFile(tmp.path() / "held.pak", "old");
        writeFile(tmp.path() / "new.pak", "new");
        platform::SysError err;
        {
            // The call starts while the file is held for 300 ms, so it succeeds only if it keeps
            // trying for that long. The inner scope ends with the holder's join, so the result is
            // looked at after the handle is closed.
            HeldFile holder(held, 300);
            ASSERT_TRUE(holder.held());
            EXPECT_TRUE(c.call(held, source, err)) << err.code << " " << err.text;
        }
        if (c.expected) {
            EXPECT_EQ(readFile(tmp.path() / "held.pak"), c.expected);
        } else {
            EXPECT_EQ(platform::entryKind(held), platform::EntryKind::none);
        }
    }
}

// Windows itself refuses to delete a read-only file or to move another over it, so the layer has
// to deal with the attribute first.
TEST(Win32ReadOnlyFiles, AreReplacedAndRemovedLikeAnyOther) {
    TempDir tmp;
    const std::wstring target = tmp.file("readme.txt");
    writeFile(tmp.path() / "readme.txt", "old");
    writeFile(tmp.path() / "new.txt", "new");
    platform::SysError err;
    ASSERT_TRUE(platform::setReadOnly(target, true, err)) << err.text;
    EXPECT_TRUE(platform::movePath(tmp.file("new.txt"), target, err)) << err.text;
    EXPECT_EQ(readFile(tmp.path() / "readme.txt"), "new");

    // The file at this path is now the former new.txt, which was never read-only, so the attribute
    // has to be set again for the removal to be tested.
    ASSERT_TRUE(platform::setReadOnly(target, true, err)) << err.text;
    EXPECT_TRUE(platform::removeEntry(target, err)) << err.text;
    EXPECT_EQ(platform::entryKind(target), platform::EntryKind::none);
}

// The system's profile reader as Windows has it: the bytes as ANSI text, a UTF-8 byte-order
// mark not skipped (so the first line is not a section header); Wine's skips it.
DWORD WINAPI windowsProfileReader(const wchar_t* section, const wchar_t* key,
                                  const wchar_t* defaultValue, wchar_t* out, DWORD size,
                                  const wchar_t* file) {
    // Binary mode hands over the bytes as they are, the byte-order mark included.
    std::FILE* f = _wfopen(file, L"rb");
    std::string bytes;
    // `c` is an int so that EOF stays distinct from a byte 0xFF. If the file can't be opened, the
    // loop does not run and the default value is returned.
    for (int c; f && (c = std::fgetc(f)) != EOF;)
        bytes += static_cast<char>(c);
    if (f)
        std::fclose(f);
    std::wstring value = defaultValue;
    const std::string wantedSection = "[" + platform::utf8FromWide(section) + "]";
    const std::string wantedKey = platform::utf8FromWide(key) + "=";
    bool in = false;
    size_t pos = 0;
    // With bom.ini the first line begins with the byte EF, not '[', so `in` stays false and
    // language=de is passed over. [other] starts a line of its own and is still found.
    while (pos < bytes.size()) {
        size_t end = bytes.find('\n', pos);
        // The last line may lack a newline; it then reaches to the end of the text, and the next
        // `pos` ends the loop.
        if (end == std::string::npos)
            end = bytes.size();
        const std::string line = bytes.substr(pos, end - pos);
        pos = end + 1;
        // A header line that doesn't match exactly sets `in` to false again, so a key of the same
        // name in a later section is not taken.
        if (!line.empty() && line[0] == '[') {
            in = line == wantedSection;
        } else if (in && line.rfind(wantedKey, 0) == 0) {
            value = platform::wideFromUtf8(line.substr(wantedKey.size()));
            break;
        }
    }
    // One character is kept for the terminator, so `size` must be at least 1. A longer value is
    // cut: with 16, at most 15 characters are copied. The returned length leaves the terminator
    // out.
    const size_t n = std::min<size_t>(value.size(), size - 1);
    value.copy(out, n);
    out[n] = L'\0';
    return static_cast<DWORD>(n);
}

TEST(Win32Profile, AUtf8ByteOrderMarkKeepsTheFirstSectionWithWindowsReader) {
    TempDir tmp;
    writeFile(tmp.path() / "bom.ini", "\xEF\xBB\xBF[config]\nlanguage=de\n[other]\ntag=x\n");
    writeFile(tmp.path() / "plain.ini", "[config]\nlanguage=fr\n");
    // Runs the layer's lookup on top of the reader above, so the Windows behaviour is tested under
    // Wine too.
    const auto read = [&](const char* name, const wchar_t* section, const wchar_t* key) {
        return platform::win32::readProfileStringWith(&windowsProfileReader, tmp.file(name),
                                                      section, key, L"default");
    };
    // The reader itself loses the section (the fault this guards against) ...
    wchar_t direct[16];
    windowsProfileReader(L"config", L"language", L"lost", direct, 16, tmp.file("bom.ini").c_str());
    EXPECT_EQ(std::wstring(direct), L"lost");
    // ... the layer does not.
    EXPECT_EQ(read("bom.ini", L"config", L"language"), L"de");
    EXPECT_EQ(read("bom.ini", L"other", L"tag"), L"x");
    EXPECT_EQ(read("plain.ini", L"config", L"language"), L"fr");
    // The public function, with no reader passed in, must give the same result.
    EXPECT_EQ(platform::readProfileString(tmp.file("bom.ini"), L"config", L"language"), L"de");
}

TEST(Win32Machine, TheAppLoaderFollowsTheRealMachine) {
    using platform::win32::kMachineAmd64;
    using platform::win32::kMachineArm64;
    constexpr USHORT kMachineI386 = 0x014c;
    EXPECT_TRUE(platform::win32::runsX64(kMachineAmd64, false));
    EXPECT_TRUE(platform::win32::runsX64(kMachineArm64, true)) << "Windows 11 on ARM64";
    EXPECT_FALSE(platform::win32::runsX64(kMachineArm64, false)) << "Windows 10 on ARM64";
    EXPECT_FALSE(platform::win32::runsX64(kMachineI386, false));
    // This system: the 32-bit process under WOW64 sees the real machine.
    const std::optional<USHORT> native = platform::win32::nativeMachine();
    // Without an answer about the native machine there is nothing to compare with.
    if (native) {
        EXPECT_EQ(platform::is64BitSystem(), *native != kMachineI386);
    }
    // A 32-bit system can't run x64 programs. The reverse is not expected, since a 64-bit ARM64
    // system may lack x64 emulation, as in the cases above.
    if (!platform::is64BitSystem()) {
        EXPECT_FALSE(platform::runsX64Programs());
    }
}

// The program's icon and version information, from the resource script the tests' programs
// share with the launcher.
TEST(Win32Resources, TheIconHasEverySizeAndTheVersionInformationIsComplete) {
    HRSRC group =
        FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    ASSERT_NE(group, nullptr);
    // The pointer leads into the loaded module itself, so nothing has to be freed.
    const auto* dir = static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, group)));
    ASSERT_NE(dir, nullptr);
    // GRPICONDIR: reserved, type, count; then 14-byte entries whose first byte is the width
    // (0 for 256).
    const unsigned count = dir[4] | (dir[5] << 8);
    // The header takes 6 bytes, so the widths are at offsets 6, 20, 34 and so on. A single byte
    // can't hold 256, which is why 0 stands for it.
    std::vector<unsigned> widths;
    for (unsigned i = 0; i < count; ++i)
        widths.push_back(dir[6 + 14 * i] ? dir[6 + 14 * i] : 256u);
    // Compares the order as well: the entries have to go from the smallest size to the largest.
    EXPECT_EQ(widths, (std::vector<unsigned>{16, 24, 32, 48, 256}));

    HRSRC version =
        FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));  // RT_VERSION
    ASSERT_NE(version, nullptr);
    const auto* bytes = static_cast<const wchar_t*>(LockResource(LoadResource(nullptr, version)));
    // The block is binary data with UTF-16 names in it. The length is given in characters, bytes
    // divided by the size of wchar_t, because a string built from the pointer alone would stop at
    // the first NUL.
    const std::wstring text(bytes, SizeofResource(nullptr, version) / sizeof(wchar_t));
    for (const wchar_t* name :
         {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName", L"LegalCopyright",
          L"OriginalFilename", L"ProductName", L"ProductVersion"})
        EXPECT_NE(text.find(name), std::wstring::npos) << platform::utf8FromWide(name);
}

TEST(Win32Resources, TheProgramIsLargeAddressAware) {
    // On 64-bit Windows the 32-bit process then has 4 GiB of address space, not 2.
    const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    // A module handle is the address at which the image is loaded. The DOS header is found there,
    // and its e_lfanew is the offset from that address to the NT headers, which hold the flag.
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    EXPECT_NE(nt->FileHeader.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE, 0);
}

// The variable the French run of this test sets (tests/CMakeLists.txt), with the locale.
constexpr const char kExpectedLanguageVariable[] = "LAUNCHER_TEST_UI_LANGUAGE";

TEST(Win32ErrorTexts, AreUtf8InThePlayersLanguage) {
    const platform::SysError err = platform::win32::lastError(ERROR_ACCESS_DENIED);
    bool valid = false;
    // Only the validity flag matters here; the decoded text is dropped.
    platform::wideFromUtf8(err.text, &valid);
    EXPECT_TRUE(valid) << err.text;
    const char* language = std::getenv(kExpectedLanguageVariable);
    // getenv gives null when the variable is not set, and a std::string must not be built from
    // null, so the pointer is tested first. Runs without "fr" check only that the text is valid
    // UTF-8.
    if (language && std::string(language) == "fr") {
        // C3 A8 and C3 A9 are è and é in UTF-8. The expected text has no full stop or line break
        // at its end.
        EXPECT_EQ(err.text, "Acc\xC3\xA8s refus\xC3\xA9");
    }
}

}  // namespace
#endif
