// The platform calls of the process driver: command-line splitting, starting programs,
// named locks, the process list and executable types.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/executable.h"
#include "platform/lock.h"
#ifndef _WIN32
#include "platform/posix/posix_only.h"
#endif
#include "platform/process.h"
#include "platform/seam/platform_seam.h"
#ifdef _WIN32
#include "platform/win32/player_start.h"
#endif
#include "tests/support/executable_fixture.h"
#include "tests/support/process_probe.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wine.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
using Args = std::vector<std::wstring>;

// Waits (bounded) for a file that a started process writes.
std::string waitForFile(const fs::path& path) {
    // At most 500 rounds of 10 ms, about five seconds. A program that never writes then gives an
    // empty text, which fails the caller's comparison instead of hanging the run.
    for (int i = 0; i < 500; ++i) {
        if (fs::exists(path)) {
            std::string text = readFile(path);
            // That the file exists is not enough: the probe ends its line with a newline, so a
            // text without one is not taken as complete and is read again.
            if (!text.empty() && text.back() == '\n')
                return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::string();
}

// Before a double quote, each pair of backslashes gives one, and a backslash left over makes the
// quote an ordinary character. With two, a\\"b c" opens a group and gives the single argument a\b
// c; with three, a\\\"b gives a\"b. The line holds arguments only, so its first word follows the
// same rules as the others and a blank line gives none.
TEST(ProcessCommandLine, SplitsByTheWindowsRules) {
    struct Case {
        const wchar_t* line;
        Args args;
    } cases[] = {
        {L"", {}},
        {L"   \t ", {}},
        {L"rerun", {L"rerun"}},
        {L"  a   b\tc ", {L"a", L"b", L"c"}},
        // The app loader's parameters: the quotes group and are dropped.
        {LR"(env="live" brandName="Corvina Online")", {L"env=live", L"brandName=Corvina Online"}},
        {LR"("a b" "")", {L"a b", L""}},
        // Backslashes count only before a double quote.
        {LR"(C:\dir\ x\\y)", {LR"(C:\dir\)", LR"(x\\y)"}},
        {LR"(a\"b)", {LR"(a"b)"}},
        {LR"(a\\"b c")", {LR"(a\b c)"}},
        {LR"(a\\\"b)", {LR"(a\"b)"}},
        // Two double quotes inside quotes give one.
        {LR"("say ""hi""" x)", {LR"(say "hi")", L"x"}},
        // A value with a double quote breaks the quoting, as it would on Windows.
        {LR"(tags="a"b c")", {L"tags=ab", L"c"}},
        {LR"("unterminated arg)", {L"unterminated arg"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::splitCommandLine(c.line), c.args) << c.line;
}

TEST(ProcessCommandLine, QuotingGivesEveryArgumentBackExactly) {
    // Cases where careless quoting loses something: an empty argument disappears unless it is
    // written as a pair of quotes, blanks split an argument, and a backslash before a closing
    // quote escapes it unless it is doubled.
    const Args cases[] = {
        {},
        {L"rerun"},
        {L"a b", L""},
        {LR"(say "hi")", L"x"},
        {LR"(C:\dir\)", LR"(x\\y)", LR"(end\)"},
        {LR"(\")", LR"(a\\"b)", L"\"\""},
        {L"tab\there", L"  "},
        {L"Grüße Ωμέγα", L"ключ", L"日本語"},
    };
    // Only the round trip is compared, not the quoted text, so quoteCommandLine may choose among
    // forms that split alike.
    for (const Args& args : cases)
        EXPECT_EQ(platform::splitCommandLine(platform::quoteCommandLine(args)), args)
            << platform::quoteCommandLine(args).size();
    // Plain arguments stay as they are: the relaunch word is the whole command line.
    EXPECT_EQ(platform::quoteCommandLine({L"rerun"}), L"rerun");
    // Quotes go only around the argument that needs them.
    EXPECT_EQ(platform::quoteCommandLine({L"a", L"b c"}), L"a \"b c\"");
}

#ifndef _WIN32  // the argument vector of a POSIX start
// Only the argument vector is built here and nothing is started, so the paths need not exist. The
// last parameter says whether the process already has elevated rights.
TEST(ProcessStart, ArgumentVectorPutsTheProgramInItsDirectoryAndElevatesRunAs) {
    EXPECT_EQ(platform::posix::startArguments(L"/opt/x/", L"launcher.exe", L"rerun", L"", false),
              (Args{L"/opt/x/launcher.exe", L"rerun"}));
    // Several slashes at the end of the folder become one, and empty parameters add no empty
    // argument.
    EXPECT_EQ(platform::posix::startArguments(L"/opt/x//", L"launcher.exe", L"", L"", false),
              (Args{L"/opt/x/launcher.exe"}));
    // A path is taken as it is; no directory is a relative start.
    EXPECT_EQ(platform::posix::startArguments(L"/opt/x/", L"/bin/sh", L"", L"", false),
              (Args{L"/bin/sh"}));
    EXPECT_EQ(platform::posix::startArguments(L"", L"tool", L"a", L"", false),
              (Args{L"tool", L"a"}));
    // Elevation goes through the desktop's helper, unless the process has the rights already.
    EXPECT_EQ(platform::posix::startArguments(L"", L"/i/launcher.exe", L"rerun", L"runas", false),
              (Args{L"pkexec", L"/i/launcher.exe", L"rerun"}));
    // The verb is recognised in any letter case. With the rights already held, the helper is left
    // out and the program comes first.
    EXPECT_EQ(platform::posix::startArguments(L"", L"/i/launcher.exe", L"rerun", L"RunAs", true),
              (Args{L"/i/launcher.exe", L"rerun"}));
}
#endif

TEST(ProcessStart, RunsInTheWorkingDirectoryWithTheSplitArgumentsAndTheEnvironment) {
    TempDir dir;
    std::wstring value = L"from the parent";
    ASSERT_TRUE(platform::setEnv(L"LAUNCHER_PROCESS_TEST_VALUE", &value));
    // The quotes must group "a b" into one argument, so the probe receives two. It answers with
    // its working directory, both arguments and the variable, joined by '|'.
    platform::SysError err =
        platform::startProcess(dir.dir(), testsupport::kProcessProbe.wstring(), L"\"a b\" c", L"");
    // The child got its copy of the environment when it was started. Unsetting before the first
    // check keeps the variable from later tests even when an ASSERT fails.
    platform::unsetEnv(L"LAUNCHER_PROCESS_TEST_VALUE");
    ASSERT_FALSE(err.failed()) << err.text;
    // The child reports its working directory as the system gives it, with links resolved, so the
    // expected path is made canonical too.
    const std::string expected = fs::canonical(dir.path()).string() + "|a b|c|from the parent\n";
    EXPECT_EQ(waitForFile(dir.path() / "out.txt"), expected);
}

#ifdef _WIN32
// With a token (here this process's own), in the token user's environment (not this
// process's), with the variables of the carried prefixes copied in.
TEST(ProcessStart, WithAPlayersTokenInTheirEnvironmentWithTheCarriedVariables) {
    HANDLE own = nullptr, primary = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, &own));
    // Starting a process with a token takes a primary token that may be queried, duplicated and
    // assigned. The process's own token is therefore opened for duplication only, and the copy is
    // given these rights.
    const DWORD access = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY |
                         TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;
    const BOOL duplicated =
        DuplicateTokenEx(own, access, nullptr, SecurityImpersonation, TokenPrimary, &primary);
    // Closed before the result is checked, so that a failed ASSERT does not leave the handle open.
    CloseHandle(own);
    ASSERT_TRUE(duplicated);
    testsupport::ScopedEnv env;
    env.set(L"LAUNCHER_PROCESS_TEST_VALUE", L"carried");
    // With this variable set, the probe would write to the file it names and not to the out.txt
    // that the loop waits for.
    env.set(L"LAUNCHER_PROBE_RECORD", nullptr);
    // The first prefix matches LAUNCHER_PROCESS_TEST_VALUE, though in another letter case, so its
    // value arrives. The second does not match, and the field stays empty although this process
    // has the variable: the child's environment comes from the token's user.
    struct Case {
        const wchar_t* prefix;
        const char* seen;
    } cases[] = {{L"launcher_process_test_", "carried"}, {L"CV_", ""}};
    for (const Case& c : cases) {
        // A new folder for each case, or the second would find the out.txt of the first and
        // compare that.
        TempDir dir;
        platform::SysError err = platform::win32::startWithToken(
            primary, dir.dir(), testsupport::kProcessProbe.wstring(), L"\"a b\" c", {c.prefix});
        ASSERT_FALSE(err.failed()) << err.code << ": " << err.text;
        EXPECT_EQ(waitForFile(dir.path() / "out.txt"),
                  fs::canonical(dir.path()).string() + "|a b|c|" + c.seen + "\n");
    }
    CloseHandle(primary);
}

// The same through the desktop shell's token, which Wine does not give.
TEST(ProcessStart, AsThePlayerThroughTheDesktopShell) {
    TempDir dir;
    platform::SysError err = platform::startProcessAsPlayer(
        dir.dir(), testsupport::kProcessProbe.wstring(), L"x y", {L"CV_"});
    // Only a failure under Wine is excused; on Windows the same failure goes on to the assertion
    // below.
    if (err.failed() && testsupport::underWine())
        GTEST_SKIP() << "Wine has no desktop shell window (" << err.code << ": " << err.text << ")";
    ASSERT_FALSE(err.failed()) << err.code << ": " << err.text;
    EXPECT_EQ(waitForFile(dir.path() / "out.txt"), fs::canonical(dir.path()).string() + "|x|y|\n");
}
#endif

TEST(ProcessStart, FailuresCarryTheSystemCode) {
    TempDir dir;
#ifdef _WIN32
    // The shell's codes: a missing file; a document of a type nothing opens.
    constexpr long kFileNotFound = 2, kNoAssociation = 1155;
    EXPECT_EQ(platform::startProcess(dir.dir(), L"missing.exe", L"", L"").code, kFileNotFound);
    writeFile(dir.path() / "plain.launcher-test-none", "not a program");
    // Wine answers "file not found" where Windows documents "no association".
    const long noAssociation = testsupport::underWine() ? kFileNotFound : kNoAssociation;
    EXPECT_EQ(platform::startProcess(dir.dir(), L"plain.launcher-test-none", L"", L"").code,
              noAssociation);
#else
    EXPECT_EQ(platform::startProcess(dir.dir(), L"missing.exe", L"", L"").code, ENOENT);
    writeFile(dir.path() / "plain.txt", "not a program");
    // The file exists but has no execute permission, hence EACCES and not ENOENT. The reason has
    // to reach the caller even if it only comes up when the program is executed.
    EXPECT_EQ(platform::startProcess(dir.dir(), L"plain.txt", L"", L"").code, EACCES);
    // The program itself would start, so it is the verb that makes this fail.
    EXPECT_TRUE(platform::startProcess(dir.dir(), L"/bin/true", L"", L"print").failed());
#endif

    // Applies to a start whose program matches "probe", gives code 7 and is used up after one hit.
    // The first start below therefore fails with 7, and the second really runs the probe, which
    // exits at once without arguments.
    platform::seam::injectFault({platform::seam::Call::startProcess, L"probe", 7, 1});
    EXPECT_EQ(
        platform::startProcess(dir.dir(), testsupport::kProcessProbe.wstring(), L"", L"").code, 7);
    EXPECT_FALSE(
        platform::startProcess(dir.dir(), testsupport::kProcessProbe.wstring(), L"", L"").failed());
    // This test has no fixture that would clear the seam for it.
    platform::seam::clearFaults();
}

// Points both places where a POSIX lock file may go, the runtime folder and the fallback in the
// cache, at temporary folders, so that the tests do not meet the lock of a running launcher.
class NamedLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The runtime folder is used only when nobody but its owner can write there; with looser
        // permissions the locks would go to the fallback.
        fs::permissions(runtime_.path(), fs::perms::owner_all);
        setRuntime(runtime_.path().wstring());
        // Where the fallback goes: never the real user's cache.
        env_.set(L"XDG_CACHE_HOME", (home_.path() / "cache").wstring());
    }
    void TearDown() override {
        // The temporary folders are members and are destroyed after TearDown, so the variables are
        // put back while the folders they name still exist.
        env_.restore();
        platform::seam::clearFaults();
    }
    // A test may call this again after SetUp: the lock path is worked out anew for each request,
    // which the table of runtime folders below relies on.
    void setRuntime(const std::wstring& dir) { env_.set(L"XDG_RUNTIME_DIR", dir); }
    fs::path fallback() const { return home_.path() / "cache" / "launcher-locks"; }

    TempDir runtime_, home_;
    testsupport::ScopedEnv env_;
};

TEST_F(NamedLockTest, OneHolderAtATimeUntilReleased) {
#ifdef _WIN32
    // Mutex names are shared by the whole session, where test processes running in parallel
    // hold the program's own lock.
    const std::wstring name =
        L"fLauncher made by Halvard and since 2015 " + std::to_wstring(std::random_device{}());
#else
    const std::wstring name = L"fLauncher made by Halvard and since 2015";
    // Blanks in the name become underscores, and ".lock" is added.
    EXPECT_EQ(platform::posix::namedLockPath(name),
              runtime_.path().wstring() + L"/fLauncher_made_by_Halvard_and_since_2015.lock");
#endif

    platform::NamedLock first = nullptr;
    ASSERT_EQ(platform::acquireNamedLock(name, first), platform::LockResult::acquired);
    platform::NamedLock second = nullptr;
    // Asked for by the same process, and refused all the same: the lock belongs to the handle that
    // holds it. A lock owned by the process as a whole, such as a POSIX record lock, would be
    // granted again here.
    EXPECT_EQ(platform::acquireNamedLock(name, second), platform::LockResult::heldElsewhere);
    // A refused request leaves no handle, so there is nothing to release before the variable is
    // used again.
    EXPECT_EQ(second, nullptr);
    // Granted while the first lock is still held, because each name is a lock of its own.
    EXPECT_EQ(platform::acquireNamedLock(L"another lock", second), platform::LockResult::acquired);
    platform::releaseNamedLock(second);

    platform::releaseNamedLock(first);
    ASSERT_EQ(platform::acquireNamedLock(name, second), platform::LockResult::acquired);
    platform::releaseNamedLock(second);
}

TEST_F(NamedLockTest, AStartedProgramDoesNotKeepTheLock) {
    const std::wstring name = L"inherited lock test";
    platform::NamedLock lock = nullptr;
    ASSERT_EQ(platform::acquireNamedLock(name, lock), platform::LockResult::acquired);
    // The probe sleeps for two seconds, long enough to outlive the release below. If it had
    // inherited the lock's handle, the lock would stay taken until it ended, and a launcher
    // started again in the meantime would be refused.
    ASSERT_FALSE(
        platform::startProcess(L"", testsupport::kProcessProbe.wstring(), L"sleep", L"").failed());
    platform::releaseNamedLock(lock);
    // The child still runs; the lock is free all the same.
    EXPECT_EQ(platform::acquireNamedLock(name, lock), platform::LockResult::acquired);
    platform::releaseNamedLock(lock);
}

TEST_F(NamedLockTest, ALockThatCannotBeCreatedFails) {
    // A lock that could not be created must come back as failed with an error, not as
    // heldElsewhere, which would tell the caller that someone else has it.
    platform::seam::injectFault({platform::seam::Call::acquireNamedLock, L"", 0, 1});
    platform::NamedLock lock = nullptr;
    platform::SysError err;
    EXPECT_EQ(platform::acquireNamedLock(L"x", lock, &err), platform::LockResult::failed);
    EXPECT_TRUE(err.failed());

#ifndef _WIN32
    // The fallback folder taken by something that is not the user's own folder.
    setRuntime(L"");
    // Only the parent is created, so that the name of the lock folder itself is free for the link.
    fs::create_directories(fallback().parent_path());
    // The link leads to an owner-only folder that is accepted when it is named directly, so the
    // refusal is due to the link.
    fs::create_symlink(runtime_.path(), fallback());
    // When no folder qualifies, the path is empty and acquiring fails; the lock is not put in some
    // other place.
    EXPECT_EQ(platform::posix::namedLockPath(L"x"), L"");
    EXPECT_EQ(platform::acquireNamedLock(L"x", lock, &err), platform::LockResult::failed);
    EXPECT_TRUE(err.failed());
#endif
}

#ifndef _WIN32  // the folder of a POSIX lock file
// The lock never lives in a folder where someone else can put a file of that name.
TEST_F(NamedLockTest, TheLockFolderIsOneOnlyTheUserCanWrite) {
    const fs::path shared = runtime_.path() / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all);  // like /tmp, without the sticky bit
    const fs::path missing = runtime_.path() / "missing";
    // Only the first entry is an absolute path to an existing folder that the owner alone can
    // write. Empty, relative, missing and open to everyone must each lead to the fallback.
    struct Case {
        std::wstring runtime;
        bool usesRuntime;
    } cases[] = {
        {runtime_.path().wstring(), true}, {L"", false},
        {L"relative/run", false},          {missing.wstring(), false},
        {shared.wstring(), false},
    };
    for (const Case& c : cases) {
        setRuntime(c.runtime);
        const fs::path expected = c.usesRuntime ? runtime_.path() : fallback();
        EXPECT_EQ(platform::posix::namedLockPath(L"a b"), (expected / "a_b.lock").wstring())
            << fs::path(c.runtime);
        platform::NamedLock lock = nullptr;
        // Taking the lock shows more than the path does: the folder has to be there. Nothing in
        // the fixture creates the fallback, so the first case that needs it makes the layer create
        // it.
        ASSERT_EQ(platform::acquireNamedLock(L"a b", lock), platform::LockResult::acquired);
        platform::releaseNamedLock(lock);
    }
    EXPECT_EQ(fs::status(fallback()).permissions(), fs::perms::owner_all) << "created 0700";

    // Another user's runtime folder (where the tests may hand one over).
    if (platform::isProcessElevated()) {
        // Only a privileged process can give a folder to another user, so this part runs only with
        // such rights.
        const fs::path other = runtime_.path() / "other";
        fs::create_directories(other);
        // The same mode as the folder accepted above, so that the owner is the only difference and
        // must be the reason for the refusal.
        fs::permissions(other, fs::perms::owner_all);
        ASSERT_EQ(std::system(("chown 65534 '" + other.string() + "'").c_str()), 0);
        setRuntime(other.wstring());
        EXPECT_EQ(platform::posix::namedLockPath(L"a b"), (fallback() / "a_b.lock").wstring());
    }
}
#endif

// The installation's lock follows its file: whichever process opens it, whatever its user.
TEST_F(NamedLockTest, TheInstallationLockIsOneHolderPerFile) {
    const std::wstring file = (runtime_.path() / "update.lock").wstring();
    platform::NamedLock first = nullptr, second = nullptr;
    ASSERT_EQ(platform::acquireInstallationLock(file, first), platform::LockResult::acquired);
    EXPECT_EQ(platform::acquireInstallationLock(file, second), platform::LockResult::heldElsewhere);
    // Another file in the same folder is another lock, and can be taken while the first is held.
    const std::wstring other = (runtime_.path() / "other.lock").wstring();
    ASSERT_EQ(platform::acquireInstallationLock(other, second), platform::LockResult::acquired);
    platform::releaseNamedLock(second);
    platform::releaseNamedLock(first);
    ASSERT_EQ(platform::acquireInstallationLock(file, second), platform::LockResult::acquired);
    // Releasing gives up the lock but leaves the file in place; the change of permissions below
    // would throw if it were gone.
    platform::releaseNamedLock(second);

    // A lock file that this user may only read still locks (root may write it anyway).
    fs::permissions(runtime_.path() / "update.lock",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Locking must not depend on write access to an existing file, or a lock file made by one user
    // would shut out the others.
    ASSERT_EQ(platform::acquireInstallationLock(file, first), platform::LockResult::acquired);
    platform::releaseNamedLock(first);

    platform::SysError err;
    // Missing folders are not created for this lock, unlike the fallback folder of the named
    // locks. The result is failed, and the code says that the path was not found.
    EXPECT_EQ(platform::acquireInstallationLock((runtime_.path() / "no/such.lock").wstring(), first,
                                                &err),
              platform::LockResult::failed);
#ifdef _WIN32
    constexpr long kPathNotFound = 3;  // a missing folder on the way
    EXPECT_EQ(err.code, kPathNotFound);
#else
    EXPECT_EQ(err.code, ENOENT);
#endif
}

TEST(ProcessList, IncludesThisProcessWithItsExecutable) {
    std::vector<std::uint32_t> ids;
    // The number is an upper limit on the ids returned, 1,048,576 here, high enough not to cut
    // this process off. The call with 3 further down shows that the limit is kept.
    ASSERT_TRUE(platform::processIds(1 << 20, ids));
    const std::wstring self = platform::modulePath();
    bool found = false;
    for (std::uint32_t id : ids) {
        EXPECT_NE(id, 0u);
        // Some processes give no path, because they belong to someone else or have ended since the
        // list was made. They are passed over and do not fail the test.
        if (auto image = platform::processImagePath(id); image && *image == self)
            found = true;
    }
    EXPECT_TRUE(found) << fs::path(self).string();
    EXPECT_FALSE(platform::processImagePath(0).has_value());

    ASSERT_TRUE(platform::processIds(3, ids));
    EXPECT_LE(ids.size(), 3u);
    // Used up by the one call that follows, so there is nothing left to clear.
    platform::seam::injectFault({platform::seam::Call::processIds, L"", 0, 1});
    EXPECT_FALSE(platform::processIds(10, ids));
}

TEST(ExecutableType, ReadFromTheHeader) {
    using platform::ExecutableBits;
    TempDir dir;
    // 256 bytes, zero apart from the "MZ" at the start. The offset of the PE header, stored at
    // 0x3C, is therefore 0 and leads back to "MZ", where no PE signature is found.
    std::string dosOnly(0x100, '\0');
    dosOnly[0] = 'M';
    dosOnly[1] = 'Z';
    std::string peTooFar = testsupport::peFile(0x14C, 0x10B);
    // The offset at 0x3C is stored low byte first, so these two bytes make it at least 0xFFF0, or
    // 65,520. That lies far beyond the headers, and the answer must be unknown.
    peTooFar[0x3C] = static_cast<char>(0xF0);
    peTooFar[0x3D] = static_cast<char>(0xFF);
    // In a PE file the machine and the magic of the optional header have to agree: 0x14C with
    // 0x10B is 32-bit and 0x8664 with 0x20B is 64-bit, while a mixed pair or another machine is
    // unknown. In an ELF file the byte after the signature decides, 1 for 32-bit and 2 for 64-bit;
    // the 7 in the bad case is neither.
    struct Case {
        const char* name;
        // A std::string, because the contents include zero bytes. The ELF literals are split after
        // \x7f since the E that follows is a hexadecimal digit and would be read as part of the
        // escape.
        std::string bytes;
        ExecutableBits bits;
    } cases[] = {
        {"pe32-i386.exe", testsupport::peFile(0x14C, 0x10B), ExecutableBits::bits32},
        {"pe32plus-amd64.exe", testsupport::peFile(0x8664, 0x20B), ExecutableBits::bits64},
        {"pe32-magic-amd64-machine.exe", testsupport::peFile(0x8664, 0x10B),
         ExecutableBits::unknown},
        {"pe32plus-arm64.exe", testsupport::peFile(0xAA64, 0x20B), ExecutableBits::unknown},
        {"dos-only.exe", dosOnly, ExecutableBits::unknown},
        {"pe-offset-beyond-header.exe", peTooFar, ExecutableBits::unknown},
        {"elf32",
         std::string("\x7f"
                     "ELF\x01\x01\x01",
                     7) +
             std::string(64, '\0'),
         ExecutableBits::bits32},
        {"elf64",
         std::string("\x7f"
                     "ELF\x02\x01\x01",
                     7) +
             std::string(64, '\0'),
         ExecutableBits::bits64},
        {"elf-bad-class",
         std::string("\x7f"
                     "ELF\x07",
                     5),
         ExecutableBits::unknown},
        {"script.sh", "#!/bin/sh\necho hi\n", ExecutableBits::unknown},
        {"empty", "", ExecutableBits::unknown},
    };
    for (const Case& c : cases) {
        writeFile(dir.path() / c.name, c.bytes);
        EXPECT_EQ(platform::executableBits(dir.file(c.name)), c.bits) << c.name;
    }
    // A file that cannot be read gives the same answer as one that is not recognised.
    EXPECT_EQ(platform::executableBits(dir.file("missing.exe")), ExecutableBits::unknown);
    // The test program itself is a real executable whose header the fixture did not make; its
    // pointer size tells which answer is right.
    EXPECT_EQ(platform::executableBits(platform::modulePath()),
              sizeof(void*) == 8 ? ExecutableBits::bits64 : ExecutableBits::bits32);
}

}  // namespace
