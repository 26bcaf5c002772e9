// The Win32 implementation where its behaviour is its own: the system's registry, child
// processes, exclusive creation, locale-free case folding, profile encodings, GUID text, the
// mutex lock, processes and the executable's resources.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/env.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "platform/identity.h"
#include "platform/lock.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/resource.h"
#include "platform/system.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Appends a fresh GUID to the stem, so registry keys and lock names of separate or parallel runs
// do not meet. The tests below count on the name being unused when they start.
std::wstring uniqueName(const wchar_t* stem) {
    platform::Guid g{};
    EXPECT_FALSE(platform::createGuid(g).failed());
    return stem + platform::wideFromUtf8(platform::guidText(g));
}

TEST(Win32ChildProcess, ExitCodesArgumentsAndEnvironmentReachTheChild) {
    // ComSpec holds the path of the command interpreter, which then expands the variable,
    // redirects the output and sets the exit code.
    const auto shell = platform::getEnvWide(L"ComSpec");
    ASSERT_TRUE(shell.has_value());
    TempDir tmp;
    const std::wstring out = tmp.file("out.txt");
    platform::ChildProcess child;
    // The shell expands the variable from the environment handed to the child, so the file proves
    // that the value arrived. No blank stands before ">", because echo would write it to the file
    // and the comparison below is exact.
    ASSERT_TRUE(child.start(*shell, {L"/c", L"echo %LAUNCHER_CHILD_VALUE%>" + out + L"& exit 7"},
                            {{L"LAUNCHER_CHILD_VALUE", L"from parent"}}));
    EXPECT_EQ(child.wait(), 7);
    EXPECT_EQ(readFile(tmp.path() / "out.txt"), "from parent\r\n");

    // The same object is started a second time after its first child was waited for. The command
    // runs for about half a minute, so the kill reaches it while it is still running.
    ASSERT_TRUE(child.start(*shell, {L"/c", L"ping -n 30 127.0.0.1 >nul"}, {}));
    EXPECT_TRUE(child.kill());
    // A killed child reports -1. That wait uses up the result, so the next one has no value to
    // give.
    EXPECT_EQ(child.wait(), -1);
    EXPECT_FALSE(child.wait().has_value());
}

TEST(Win32Files, ExclusiveCreationNeverTruncatesAndModesKeepTheirMeaning) {
    TempDir tmp;
    const std::wstring path = tmp.file("data.bin");
    writeFile(tmp.path() / "data.bin", "keep me");
    platform::SysError err;
    // The "x" in the mode asks for creation only: with the file already there the call must fail,
    // report the system's code and leave the content alone.
    EXPECT_EQ(platform::openFile(path, "wbx", &err), nullptr);
    EXPECT_EQ(err.code, 80);  // ERROR_FILE_EXISTS
    EXPECT_EQ(readFile(tmp.path() / "data.bin"), "keep me");

    struct Case {
        const char* mode;
        const char* write;
        const char* after;
    };
    // Each case works on what the one before it left, so their order matters: "+1" is appended to
    // "keep me", "K" then overwrites only the first byte and gives "Keep me+1", and "wb" finally
    // drops all of it.
    const Case cases[] = {
        {"ab", "+1", "keep me+1"}, {"r+b", "K", "Keep me+1"}, {"wb", "new", "new"}};
    for (const Case& c : cases) {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(platform::openFile(path, c.mode),
                                                          &std::fclose);
        ASSERT_TRUE(f) << c.mode;
        std::fputs(c.write, f.get());
        // Closing flushes the buffered write; without it the read on the next line could still see
        // the old content.
        f.reset();
        EXPECT_EQ(readFile(tmp.path() / "data.bin"), c.after) << c.mode;
    }
    // The counterpart of the refusal above: with a name not yet in use, the exclusive mode creates
    // the file.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> fresh(platform::openFile(tmp.file("n"), "wbx"),
                                                          &std::fclose);
    EXPECT_TRUE(fresh);
    // A file open for writing can still be renamed, as on POSIX.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> open(platform::openFile(path, "rb"),
                                                         &std::fclose);
    // The stream in `open` is still held during the move. Windows refuses to rename a file under
    // an open handle unless that handle was opened with sharing for deletion.
    EXPECT_TRUE(platform::movePath(path, tmp.file("moved.bin"), err)) << err.text;
}

TEST(Win32Text, CaseFoldingIgnoresTheCLocaleAndCoversNonAsciiLetters) {
    // Copied into a string because a later setlocale call may overwrite the buffer that the
    // returned pointer refers to. The copy is needed to restore the locale at the end.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        bool equal;
    };
    // Latin, Cyrillic and Greek pairs that differ in case alone must match even in the "C" locale.
    // The sharp s does not unfold into "SS", so that pair stays unequal. Its literal is split
    // because the "e" after the escape would otherwise be read as one more hexadecimal digit.
    const Case cases[] = {
        {L"C:\\Program Files\\\x00c4rger", L"c:\\program files\\\x00e4RGER", true},
        {L"\x041f\x0440\x0438\x0432\x0435\x0442", L"\x043f\x0420\x0418\x0412\x0415\x0422", true},
        {L"\x03a3\x03b9\x03b3\x03bc\x03b1", L"\x03c3\x0399\x0393\x039c\x0391", true},
        {L"stra\x00df"
         L"e",
         L"STRASSE", false},
        {L"a", L"b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::equalsIgnoreCase(c.a, c.b), c.equal) << platform::utf8FromWide(c.a);
    EXPECT_TRUE(platform::endsWithIgnoreCase(L"GAME.EXE", L".exe"));
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Win32Registry, ValuesRoundTripUnderTheCurrentUserAndReportTheSystemCodes) {
    const std::wstring path = L"Software\\LauncherTests\\" + uniqueName(L"run-");
    platform::RegistryKey key = nullptr;
    // The key's name is new, so opening it must report "not found" until the next call creates it.
    EXPECT_EQ(platform::openRegistryKey(path, key).code, platform::registryNotFoundCode());
    ASSERT_FALSE(platform::createRegistryKey(path, key).failed());
    ASSERT_FALSE(platform::writeRegistryValue(key, L"ticket", platform::kRegistryString,
                                              "2ZGr08nG+6jC/Mg3==")
                     .failed());
    platform::RegistryValueInfo info;
    ASSERT_FALSE(platform::queryRegistryValue(key, L"ticket", info).failed());
    EXPECT_EQ(info.type, platform::kRegistryString);
    // The 18 characters of the text alone; no terminating null is counted.
    EXPECT_EQ(info.size, 18u);
    std::string data;
    ASSERT_FALSE(platform::readRegistryValue(key, L"ticket", 19, info, data).failed());
    EXPECT_EQ(data, "2ZGr08nG+6jC/Mg3==");
    // A limit of 10 is below the 18 bytes stored. The read then reports that there is more data
    // and empties the buffer, which still held the value from the read before, instead of handing
    // out a cut value.
    EXPECT_EQ(platform::readRegistryValue(key, L"ticket", 10, info, data).code,
              platform::registryMoreDataCode());
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(platform::queryRegistryValue(key, L"missing", info).code,
              platform::registryNotFoundCode());
    platform::closeRegistryKey(key);

    // Another handle of the same key sees the value.
    ASSERT_FALSE(platform::openRegistryKey(path, key).failed());
    ASSERT_FALSE(platform::readRegistryValue(key, L"ticket", 64, info, data).failed());
    EXPECT_EQ(data, "2ZGr08nG+6jC/Mg3==");
    platform::closeRegistryKey(key);
}

TEST(Win32Profile, Utf16AndUtf8WithoutMarkGiveTheSameText) {
    TempDir tmp;
    // Mixes accented letters, two bytes each in UTF-8, with Chinese characters of three bytes
    // each, so a reader that took the bytes for a single-byte code page would give other text.
    const std::wstring value = L"\x00e9t\x00e9 \x4e2d\x6587";
    // UTF-16LE with a byte-order mark.
    std::string utf16 = "\xFF\xFE";
    // Writes the low byte of each 16-bit unit first: U+4E2D becomes 2D 4E. The value stands in
    // quotation marks here, which the reader is expected to strip.
    for (wchar_t c : L"[config]\r\nlanguage = \"" + value + L"\"\r\n") {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    writeFile(tmp.path() / "u16.ini", utf16);
    // The section and key are capitalised here but looked up in lower case below, so both have to
    // match without regard to case.
    writeFile(tmp.path() / "u8.ini", "[Config]\nLanguage=" + platform::utf8FromWide(value) + "\n");
    // The same key also stands under another section, with the value "x", and must not be taken
    // from there. The blanks around "beta" are not part of the value.
    writeFile(tmp.path() / "ascii.ini", "; comment\n[other]\ntag=x\n[config]\ntag = beta \n");
    EXPECT_EQ(platform::readProfileString(tmp.file("u16.ini"), L"config", L"language"), value);
    EXPECT_EQ(platform::readProfileString(tmp.file("u8.ini"), L"config", L"language"), value);
    EXPECT_EQ(platform::readProfileString(tmp.file("ascii.ini"), L"CONFIG", L"tag"), L"beta");
    // A missing key gives the caller's default, and so does a missing file below.
    EXPECT_EQ(platform::readProfileString(tmp.file("ascii.ini"), L"config", L"arch", L"def"),
              L"def");
    EXPECT_EQ(platform::readProfileString(tmp.file("none.ini"), L"config", L"tag", L"def"), L"def");
    // A value 40 characters over the limit is cut to exactly the limit rather than refused.
    writeFile(tmp.path() / "long.ini",
              "[config]\ntag=" + std::string(platform::kProfileValueMaxChars + 40, 'v') + "\n");
    EXPECT_EQ(platform::readProfileString(tmp.file("long.ini"), L"config", L"tag").size(),
              platform::kProfileValueMaxChars);
}

TEST(Win32System, SpecialFoldersAreTheShellFolders) {
    // The system sets these variables from the same profile folders.
    const auto appData = platform::getEnvWide(L"APPDATA");
    const auto programFiles = platform::getEnvWide(L"ProgramFiles");
    ASSERT_TRUE(appData && programFiles);
    // Has no environment variable to compare with, so only the end of the path is checked.
    const std::wstring desktop = platform::specialFolder(platform::SpecialFolder::desktop);
    EXPECT_TRUE(platform::equalsIgnoreCase(
        platform::specialFolder(platform::SpecialFolder::appData), *appData));
    EXPECT_TRUE(platform::equalsIgnoreCase(
        platform::specialFolder(platform::SpecialFolder::programFiles), *programFiles));
    EXPECT_TRUE(platform::endsWithIgnoreCase(desktop, L"\\Desktop"))
        << platform::utf8FromWide(desktop);
    // The POSIX stand-in's variables mean nothing here.
    std::wstring elsewhere = L"C:\\elsewhere";
    // Remembered so that the variable can be put back; an empty optional means it was not set, and
    // null is then passed instead of a value.
    const auto saved = platform::getEnvWide(L"XDG_DATA_HOME");
    platform::setEnv(L"XDG_DATA_HOME", &elsewhere);
    EXPECT_TRUE(platform::equalsIgnoreCase(
        platform::specialFolder(platform::SpecialFolder::appData), *appData));
    platform::setEnv(L"XDG_DATA_HOME", saved ? &*saved : nullptr);
}

TEST(Win32Identity, GuidsAreVersion4InTheSystemsTextForm) {
    platform::Guid g{};
    ASSERT_FALSE(platform::createGuid(g).failed());
    const std::string text = platform::guidText(g);
    // 32 hexadecimal digits and four hyphens. Index 14 is the first digit of the third group (8 +
    // 1 + 4 + 1), where a GUID keeps its version.
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4') << text;
    // The first three groups are the structure's little-endian numbers.
    const platform::Guid fixed = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    // Bytes 00 11 22 33 read as a little-endian number give 33221100, and the next two pairs are
    // swapped likewise. The last eight bytes are printed in their stored order.
    EXPECT_EQ(platform::guidText(fixed), "33221100-5544-7766-8899-aabbccddeeff");
    EXPECT_TRUE(platform::systemVolumeSerial().has_value());
}

TEST(Win32Lock, ASecondHolderIsRefusedUntilTheFirstReleases) {
    const std::wstring name = uniqueName(L"Launcher-test-lock-");
    platform::NamedLock first = nullptr, second = nullptr;
    ASSERT_EQ(platform::acquireNamedLock(name, first), platform::LockResult::acquired);
    // Both requests come from the same thread. A Win32 mutex lets its owner wait on it again with
    // success, so the refusal cannot rest on such a wait alone.
    EXPECT_EQ(platform::acquireNamedLock(name, second), platform::LockResult::heldElsewhere);
    // A refused request leaves the handle null, so there is nothing to release for it.
    EXPECT_EQ(second, nullptr);
    platform::releaseNamedLock(first);
    ASSERT_EQ(platform::acquireNamedLock(name, second), platform::LockResult::acquired);
    platform::releaseNamedLock(second);
    // A backslash past the namespace prefix is no separator of the object's name.
    const std::wstring nested = L"Local\\" + name + L"\\inner";
    ASSERT_EQ(platform::acquireNamedLock(nested, first), platform::LockResult::acquired);
    platform::releaseNamedLock(first);
}

TEST(Win32Process, ThisProcessIsListedWithItsImageAndResources) {
    std::vector<std::uint32_t> ids;
    ASSERT_TRUE(platform::processIds(4096, ids));
    const std::wstring self = platform::modulePath();
    bool found = false;
    for (std::uint32_t id : ids) {
        // Some processes do not reveal their image path, for instance those of the system. They
        // are passed over, as one match with this module's path is enough.
        auto image = platform::processImagePath(id);
        found = found || (image && platform::equalsIgnoreCase(*image, self));
    }
    EXPECT_TRUE(found) << platform::utf8FromWide(self);
    // Ties the test to a 32-bit build: its own executable must be recognised as such.
    EXPECT_EQ(platform::executableBits(self), platform::ExecutableBits::bits32);
    EXPECT_NE(platform::moduleResource(166).find("\"version\""), std::string_view::npos);
    // An identifier without a resource gives an empty view, not an error.
    EXPECT_TRUE(platform::moduleResource(999).empty());
    EXPECT_NE(platform::osVersion().major, 0u);
}

}  // namespace
#endif  // _WIN32
