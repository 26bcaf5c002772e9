// The players' installer: its script (per user and for all users, what the uninstaller
// keeps) and, where makensis and osslsigncode are installed, a real build and signature.
#include <gtest/gtest.h>

#include "tests/release/code_signing_fixture.h"
#include "tools/installer.h"

namespace releasetest {
namespace {

namespace fs = std::filesystem;

// Tests the installer generator at three levels: the text of the NSIS script, the argument lists
// for osslsigncode, and whole builds from a tiny launcher folder. The script tests take layout(),
// change a field or two and search the result with has(), so they need no external program.
// InstallerBuild gives its tests a temporary directory holding the source folder and the place for
// the signing files. Tests that really build first skip where programs are absent, then call
// signing_.make(), because pem() and pkcs12() merely name files which that call has to create.
tools::InstallerLayout layout() {
    tools::InstallerLayout l;
    l.brandName = "Corvina";
    l.clientId = "CORVCOM";
    l.pathId = "CORVCOM";
    l.storageId = L"CORVCOM";
    l.version = "1.2.3";
    l.publisher = "Varnell";
    l.stageDir = "/stage";
    l.out = "/out/Corvina-installer.exe";
    l.files = {"launcher.exe", "images/bg.bmp"};
    l.folders = {"images"};
    return l;
}

bool has(const std::string& script, const std::string& part) {
    return script.find(part) != std::string::npos;
}

TEST(InstallerScript, PerUserByDefaultAllUsersUnderProgramFiles) {
    const std::string user = tools::installerScript(layout());
    EXPECT_TRUE(has(user, "RequestExecutionLevel user\n"));
    EXPECT_TRUE(has(user, "InstallDir \"$LOCALAPPDATA\\Programs\\Corvina\"\n"));
    EXPECT_TRUE(has(user, "SetShellVarContext current\n"));
    tools::InstallerLayout l = layout();
    l.allUsers = true;
    const std::string all = tools::installerScript(l);
    EXPECT_TRUE(has(all, "RequestExecutionLevel admin\n"));
    EXPECT_TRUE(has(all, "InstallDir \"$PROGRAMFILES\\Corvina\"\n"));
    EXPECT_TRUE(has(all, "SetShellVarContext all\n"));
    // NSIS resolves $SMPROGRAMS and $DESKTOP through SetShellVarContext, so the same shortcut
    // lines serve both kinds of installation and the loop can expect identical text.
    for (const std::string& script : {user, all}) {
        // The marker as the launcher takes it: two bytes, no terminating NUL, under HKCU.
        EXPECT_TRUE(has(script,
                        "RegCreateKeyExW(p 0x80000001, w \"Software\\Varnell\\CORVCOM\\"
                        "CORVCOM\""));
        EXPECT_TRUE(
            has(script, "RegSetValueExA(p r0, m \"new_installed\", i 0, i 1, m \"ok\", i 2)"));
        EXPECT_TRUE(
            has(script, "CreateShortCut \"$SMPROGRAMS\\Corvina.lnk\" \"$INSTDIR\\launcher.exe\""));
        EXPECT_TRUE(
            has(script, "CreateShortCut \"$DESKTOP\\Corvina.lnk\" \"$INSTDIR\\launcher.exe\""));
        // The inner double quotes keep an installation path with blanks in one piece, and /S stays
        // outside them so that it is passed as an argument of its own.
        EXPECT_TRUE(has(script,
                        "Uninstall\\CORVCOM_CORVCOM\" \"QuietUninstallString\" "
                        "'\"$INSTDIR\\uninstall.exe\" /S'"));
    }
}

TEST(InstallerScript, UninstallerKeepsThePlayersDataUnlessPurged) {
    const std::string s = tools::installerScript(layout());
    // Its own files and folders, the launcher's leftovers, components and records.
    for (const char* line :
         {"Delete \"$INSTDIR\\launcher.exe\"", "Delete \"$INSTDIR\\images\\bg.bmp\"",
          "RMDir \"$INSTDIR\\images\"", "Delete \"$INSTDIR\\*.delete??\"",
          "RMDir /r \"$INSTDIR\\Loader\"", "RMDir /r \"$INSTDIR\\storage\"",
          "RMDir /r \"$APPDATA\\CORVCOM\\bin\"", "RMDir /r \"$APPDATA\\CORVCOM\\windows\"",
          "RMDir /r \"$APPDATA\\.cvtmp\\CORVCOM\"",
          "DeleteRegValue HKCU \"Software\\Varnell\\"
          "CORVCOM\\CORVCOM\" \"new_installed\""})
        EXPECT_TRUE(has(s, line)) << line;
    // The game goes entry by entry, less the player's; those only with /PURGE.
    const std::size_t loop = s.find("FindFirst $0 $1 \"$INSTDIR\\Game\\*\"");
    // The search starts at the loop, so an earlier purge block is not taken for this one. If the
    // loop is not found, this search starts at npos and fails too; the two assertions stop the
    // test before those positions are used.
    const std::size_t purge = s.find("${If} $purge = 1", loop);
    ASSERT_NE(loop, std::string::npos);
    ASSERT_NE(purge, std::string::npos);
    for (const char* kept : {"AA.Storage", "windows", ".rum"}) {
        // $1 is the name FindFirst returned, so each kept name needs its own condition in the
        // loop, and its recursive removal has to come after the purge line.
        EXPECT_NE(s.find(std::string("${AndIf} $1 != \"") + kept + "\"", loop), std::string::npos);
        EXPECT_NE(s.find(std::string("RMDir /r \"$INSTDIR\\Game\\") + kept + "\"", purge),
                  std::string::npos);
    }
    const std::size_t storage = s.find("RMDir /r \"$APPDATA\\CORVCOM\\AA.Storage\"");
    ASSERT_NE(storage, std::string::npos);
    // Both searches run backwards from the removal. They give the same position only if the
    // nearest ${If} before it is the purge condition; another ${If} opened in between would make
    // the second position larger.
    EXPECT_EQ(s.rfind("${If} $purge = 1", storage), s.rfind("${If}", storage));
    EXPECT_TRUE(has(s, "/PURGE"));
    EXPECT_TRUE(has(s, "RMDir \"$INSTDIR\"\n"));  // only when nothing is left
    // The closing quote straight after $INSTDIR matters: the recursive removals of subfolders such
    // as Loader are expected in the script, that of the whole installation folder is not.
    EXPECT_FALSE(has(s, "RMDir /r \"$INSTDIR\"\n"));

    // An empty path id puts the brand's data in the application-data folder itself.
    tools::InstallerLayout l = layout();
    // With no path id, the brand's bin folder would be $APPDATA\bin, a general name that other
    // programs may use as well, so the uninstaller must not remove it recursively.
    l.pathId.clear();
    EXPECT_FALSE(has(tools::installerScript(l), "RMDir /r \"$APPDATA\\bin\""));
}

TEST(InstallerScript, NamesAreEscapedAndCheckedForWindows) {
    tools::InstallerLayout l = layout();
    // A dollar sign starts a variable in an NSIS string and is written twice to stand for itself:
    // Co$t becomes Co$$t.
    l.brandName = "Co$t";
    EXPECT_TRUE(has(tools::installerScript(l), "Name \"Co$$t\"\n"));
    // The refused names are the empty one, those with characters Windows reserves or control
    // characters, and those ending in a dot or blank, which Windows strips. A null result from
    // installNameProblem means the name is usable.
    const struct {
        const char* name;
        bool usable;
    } cases[] = {{"Corvina", true}, {"Corvina Online", true}, {"", false},     {"Cor:vina", false},
                 {"a/b", false},    {"a\\b", false},          {"x?", false},   {"quote\"", false},
                 {"dot.", false},   {"blank ", false},        {"tab\t", false}};
    for (const auto& c : cases)
        EXPECT_EQ(tools::installNameProblem(c.name) == nullptr, c.usable) << c.name;
}

// Optional settings add arguments only when set: the first identity has a timestamp address and no
// description, so -ts appears without -n; the second is the reverse.
TEST(Authenticode, ArgumentsForEachKindOfIdentity) {
    tools::CodeSigningIdentity pem;
    pem.certificate = "c.pem";
    pem.key = "k.pem";
    pem.timestampUrl = "http://ts.example/";
    EXPECT_EQ(
        tools::signArguments(pem, "in.exe", "out.exe"),
        (std::vector<std::string>{"sign", "-h", "sha256", "-certs", "c.pem", "-key", "k.pem", "-ts",
                                  "http://ts.example/", "-in", "in.exe", "-out", "out.exe"}));
    tools::CodeSigningIdentity p12;
    p12.pkcs12 = "b.p12";
    p12.passwordFile = "pass";
    p12.description = "Corvina";
    EXPECT_EQ(tools::signArguments(p12, "a", "b"),
              (std::vector<std::string>{"sign", "-h", "sha256", "-pkcs12", "b.p12", "-readpass",
                                        "pass", "-n", "Corvina", "-in", "a", "-out", "b"}));
    // An identity must be exactly one complete kind. Two kinds at once, none at all, and a
    // certificate without its key each give a non-null problem.
    tools::CodeSigningIdentity both = pem;
    both.pkcs12 = "b.p12";
    EXPECT_NE(tools::identityProblem(both), nullptr);
    EXPECT_NE(tools::identityProblem(tools::CodeSigningIdentity{}), nullptr);
    tools::CodeSigningIdentity keyless;
    keyless.certificate = "c.pem";
    EXPECT_NE(tools::identityProblem(keyless), nullptr);
}

class InstallerBuild : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // buildInstaller is not handed a brand; it uses the one loaded last. Loading the default
        // here keeps a test independent of what an earlier one loaded.
        ASSERT_TRUE(tools::loadBrand({}, error)) << error;
        source_ = dir_.path() / "launcher";
        fs::create_directories(source_ / "images");
        // What the files hold does not matter to the installer: a small one keeps it quick.
        testsupport::writeFile(source_ / "launcher.exe", "MZ launcher");
        testsupport::writeFile(source_ / "images/bg.bmp", "BM");
        // Just the location is set here. Tests that sign must call make() before using the
        // identities.
        signing_.dir = dir_.path() / "codesign";
    }
    testsupport::TempDir dir_;
    fs::path source_;
    TestCodeSigning signing_;
};

TEST_F(InstallerBuild, BrandIdentifiersThatAreNotPlainNamesAreRefused) {
    // Each becomes a folder the uninstaller removes below the application data.
    for (const char* pathId : {"..\\\\Roaming", "a/b", "C:"}) {
        const fs::path brand = dir_.path() / "brand.json";
        // The backslashes are unescaped twice: four in the C++ literal are two in the JSON text
        // and one in the parsed value, ..\Roaming.
        testsupport::writeFile(brand, std::string(R"({"config": {"clientId": "CORVCOM", )"
                                                  R"("brandId": "CORVCOM", "name": "Corvina", )"
                                                  R"("environment": "live", "pathId": ")") +
                                          pathId + "\"}}");
        std::string error;
        // Loading such a brand succeeds; the refusal is expected from buildInstaller, before an
        // installer appears at the output path.
        ASSERT_TRUE(tools::loadBrand({brand, {}}, error)) << error;
        tools::InstallerRelease release;
        release.sourceDir = source_;
        release.out = dir_.path() / "Corvina-installer.exe";
        release.version = "1.2.3";
        EXPECT_FALSE(tools::buildInstaller(release, error)) << pathId;
        EXPECT_NE(error.find("is not a plain folder name"), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(release.out));
    }
    // Puts the default brand back, since the one with the bad path id would otherwise stay loaded
    // for later tests in this process.
    std::string error;
    ASSERT_TRUE(tools::loadBrand({}, error)) << error;
}

TEST_F(InstallerBuild, SignedInstallerVerifiesAndAChangeAfterSigningFails) {
    SKIP_WITHOUT_PROGRAMS("makensis", "osslsigncode", "openssl", "bash");
    std::string error;
    ASSERT_TRUE(signing_.make(error)) << error;
    const tools::CodeSigningIdentity identity = signing_.pem();
    tools::InstallerRelease release;
    release.sourceDir = source_;
    release.out = dir_.path() / "Corvina-installer.exe";
    release.version = "1.2.3";
    // The release holds a pointer, so the identity must outlive the build.
    release.signing = &identity;
    ASSERT_TRUE(tools::buildInstaller(release, error)) << error;
    EXPECT_EQ(testsupport::readFile(release.out).substr(0, 2), "MZ");
    EXPECT_TRUE(signing_.verifies(release.out));
    EXPECT_FALSE(fs::exists(dir_.path() / "Corvina-installer.exe.work"));

    // The change is made to a copy because the intact installer is signed again below.
    const fs::path changed = dir_.path() / "changed.exe";
    fs::copy_file(release.out, changed);
    std::string bytes = testsupport::readFile(changed);
    // XOR with 1 alters the byte whatever its value. Authenticode's digest leaves out the header
    // checksum and the signature at the end, so the position keeps away from both ends of the
    // file.
    bytes[bytes.size() / 3] ^= 0x01;
    testsupport::writeFile(changed, bytes);
    EXPECT_FALSE(signing_.verifies(changed));

    // Signed again with the PKCS#12 bundle: the signature is replaced, and verifies.
    ASSERT_TRUE(tools::signExecutable(signing_.pkcs12(), release.out, error)) << error;
    EXPECT_TRUE(signing_.verifies(release.out));
}

TEST_F(InstallerBuild, FailuresLeaveNothingBehind) {
    SKIP_WITHOUT_PROGRAMS("makensis", "osslsigncode", "openssl", "bash");
    std::string error;
    ASSERT_TRUE(signing_.make(error)) << error;
    tools::InstallerRelease release;
    release.sourceDir = source_;
    release.out = dir_.path() / "Corvina-installer.exe";
    release.version = "1.2.3";
    ASSERT_TRUE(tools::buildInstaller(release, error)) << error;
    // No signing identity is set for this build, so these bytes are the unsigned state that a
    // failed signing must preserve.
    const std::string unsignedBytes = testsupport::readFile(release.out);

    // A bundle whose password is wrong: the file stays as it was.
    tools::CodeSigningIdentity identity = signing_.pkcs12();
    identity.passwordFile = dir_.path() / "wrong.pass";
    testsupport::writeFile(identity.passwordFile, "not the password\n");
    EXPECT_FALSE(tools::signExecutable(identity, release.out, error));
    EXPECT_EQ(testsupport::readFile(release.out), unsignedBytes);
    EXPECT_FALSE(fs::exists(dir_.path() / "Corvina-installer.exe.signing"));

    // The same in the installer build: no installer at all.
    release.signing = &identity;
    EXPECT_FALSE(tools::buildInstaller(release, error));
    // The unsigned installer from the first build was still at this path, so a failed build must
    // also leave no older result that could be taken for the new one.
    EXPECT_FALSE(fs::exists(release.out));

    // Signing is switched off so that the missing launcher.exe is the one reason left for the
    // failure.
    release.signing = nullptr;
    fs::remove(source_ / "launcher.exe");
    EXPECT_FALSE(tools::buildInstaller(release, error));
    EXPECT_NE(error.find("no launcher.exe"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(release.out));
}

}  // namespace
}  // namespace releasetest
