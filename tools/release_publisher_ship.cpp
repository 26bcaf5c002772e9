// release_publisher's commands for shipping: installer, sign, check, upload-plan.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apply/file_io.h"
#include "tools/authenticode.h"
#include "tools/installer.h"
#include "tools/publisher_cli.h"
#include "tools/publisher_commands.h"
#include "tools/release_check.h"
#include "tools/release_publisher.h"
#include "tools/upload_plan.h"

namespace tools {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxPublicKeyFileBytes = 64 * 1024;

const char kSigningOptionsHelp[] =
    "           The certificate and key (code signing), one of:\n"
    "             --pkcs12 FILE        a PKCS#12 bundle (.pfx/.p12) of key and chain\n"
    "             --cert FILE --key FILE  PEM certificate (chain after it) and PEM key\n"
    "             --password-file F    the password of an encrypted key or bundle\n"
    "             --timestamp URL      RFC 3161 time-stamping server (recommended: the\n"
    "                                  signature then outlives the certificate)\n"
    "             --sign-name TEXT     description shown by Windows' prompts\n"
    "             --sign-url URL       the publisher's site\n"
    "             --osslsigncode PATH  the signing program (default: osslsigncode)\n";

const std::vector<std::string> kSigningValues = {"--pkcs12",        "--cert",        "--key",
                                                 "--password-file", "--timestamp",   "--sign-name",
                                                 "--sign-url",      "--osslsigncode"};

std::string installerHelp() {
    return std::string(
               "usage: release_publisher installer --source DIR --out FILE --version V [...]\n"
               "\n"
               "Builds the players' installer of the brand's launcher with makensis (NSIS):\n"
               "  --source DIR       the launcher's folder as installed: launcher.exe,\n"
               "                     expapply.dll, launcher.ini, images (sign them first)\n"
               "  --out FILE         the installer to write\n"
               "  --version V        the version shown in the Apps list\n"
               "  --all-users        install for all users under the program-files folder\n"
               "                     (asks for administrator rights); default: for the\n"
               "                     current user in %LOCALAPPDATA%\\Programs\\<brand name>\n"
               "  --publisher NAME   shown in the Apps list (default: the brand name)\n"
               "  --release TREE     the launcher starts with this tree's published URL\n"
               "                     configuration (default: its embedded one)\n"
               "  --makensis PATH    the NSIS compiler (default: makensis)\n"
               "  --brand FILE, --url-config FILE  as for the other commands\n"
               "With a certificate (below) the installer is signed.\n") +
           kSigningOptionsHelp +
           "The installer runs silently with /S; its uninstaller (\"uninstall.exe\", listed\n"
           "in Apps) keeps the player's data unless asked, silently with /S /PURGE.\n";
}

std::string signHelp() {
    return std::string(
               "usage: release_publisher sign --file FILE [--file FILE...] CERTIFICATE\n"
               "\n"
               "Signs Windows executables (launcher.exe, expapply.dll, an installer) in\n"
               "place with an Authenticode signature (SHA-256) through osslsigncode. Sign\n"
               "the launcher's files before `component --kind launcher` and `installer`,\n"
               "so that the package and the installer carry the signed files.\n") +
           kSigningOptionsHelp;
}

const char kCheckHelp[] =
    "usage: release_publisher check --url BASE [--public-key FILE...] [--timeout S]\n"
    "\n"
    "Checks a release tree published at BASE (BASE/portal/ and BASE/cdn/) as launchers\n"
    "see it: the URL configuration, the routes and the images it names, the three update\n"
    "manifests and every package, file index and patch they offer (reachable, size,\n"
    "checksum; an index also that it reads as one of its package), and the signatures\n"
    "(with --public-key: valid by one of the keys; the key files of `keygen`). Cache\n"
    "headers that do not fit a kind of file are warnings.\n"
    "  --timeout S        seconds per file (default 120)\n"
    "  --brand FILE, --url-config FILE  as for the other commands\n"
    "Exit status: 0 every file is right, 1 a problem was found, 2 usage.\n";

const char kUploadPlanHelp[] =
    "usage: release_publisher upload-plan --release TREE\n"
    "\n"
    "Prints every file of the release tree in the order to upload it, one line each:\n"
    "the Cache-Control value to serve it with, a tab, its path below TREE. Packages, their\n"
    "file indexes and patches come first (immutable), then images, manifests, the routes\n"
    "and the URL configuration (revalidated), each signature right after its document.\n";

PublisherSources sourcesOf(const Arguments& args) {
    return PublisherSources{args.one("--brand"), args.one("--url-config")};
}

std::vector<std::string> with(std::vector<std::string> names,
                              const std::vector<std::string>& more) {
    names.insert(names.end(), more.begin(), more.end());
    return names;
}

bool anySigningOption(const Arguments& args) {
    for (const std::string& name : kSigningValues)
        if (name != "--osslsigncode" && args.has(name))
            return true;
    return false;
}

CodeSigningIdentity identityOf(const Arguments& args) {
    CodeSigningIdentity id;
    id.pkcs12 = args.one("--pkcs12");
    id.certificate = args.one("--cert");
    id.key = args.one("--key");
    id.passwordFile = args.one("--password-file");
    id.timestampUrl = args.one("--timestamp");
    id.description = args.one("--sign-name");
    id.infoUrl = args.one("--sign-url");
    if (args.has("--osslsigncode"))
        id.program = args.one("--osslsigncode");
    return id;
}

}  // namespace

const char kShipCommandsSummary[] =
    "\n"
    "Shipping to players (each with its own --help):\n"
    "  installer    the players' installer (NSIS), signed when given a certificate\n"
    "  sign         Authenticode signatures on launcher.exe, expapply.dll, installers\n"
    "  upload-plan  the order and cache headers to upload a release tree with\n"
    "  check        check a release tree served at a URL, as launchers see it\n";

const char* shipCommandHelp(const char* command) {
    static const std::string installer = installerHelp();
    static const std::string sign = signHelp();
    if (std::strcmp(command, "installer") == 0)
        return installer.c_str();
    if (std::strcmp(command, "sign") == 0)
        return sign.c_str();
    if (std::strcmp(command, "check") == 0)
        return kCheckHelp;
    if (std::strcmp(command, "upload-plan") == 0)
        return kUploadPlanHelp;
    return nullptr;
}

int installerCommand(int argc, char** argv) {
    const Arguments args =
        parseArguments(argc, argv,
                       with({"--source", "--out", "--version", "--publisher", "--release",
                             "--makensis", "--brand", "--url-config"},
                            kSigningValues),
                       {"--all-users"});
    if (!args.problem.empty())
        return usage(args.problem);
    for (const char* required : {"--source", "--out", "--version"})
        if (!args.has(required))
            return usage(std::string("installer needs ") + required);
    InstallerRelease release;
    release.sourceDir = args.one("--source");
    release.out = args.one("--out");
    release.version = args.one("--version");
    release.allUsers = args.has("--all-users");
    release.publisher = args.one("--publisher");
    release.releaseTree = args.one("--release");
    if (args.has("--makensis"))
        release.makensis = args.one("--makensis");
    const CodeSigningIdentity identity = identityOf(args);
    if (anySigningOption(args)) {
        if (const char* problem = identityProblem(identity))
            return usage(problem);
        release.signing = &identity;
    }
    std::string error;
    if (!loadBrand(sourcesOf(args), error) || !buildInstaller(release, error))
        return failed(error);
    std::printf("wrote the installer %s (%s, %s)%s\n", release.out.string().c_str(),
                release.version.c_str(), release.allUsers ? "all users" : "current user",
                release.signing ? ", signed" : "");
    return 0;
}

int signCommand(int argc, char** argv) {
    const Arguments args = parseArguments(argc, argv, with({"--file"}, kSigningValues), {});
    if (!args.problem.empty())
        return usage(args.problem);
    if (!args.has("--file"))
        return usage("sign needs --file");
    const CodeSigningIdentity identity = identityOf(args);
    if (const char* problem = identityProblem(identity))
        return usage(problem);
    for (const std::string& file : args.all("--file")) {
        std::string error;
        if (!signExecutable(identity, file, error))
            return failed(error);
        std::printf("signed %s\n", file.c_str());
    }
    return 0;
}

int checkCommand(int argc, char** argv) {
    const Arguments args = parseArguments(
        argc, argv, {"--url", "--public-key", "--timeout", "--brand", "--url-config"}, {});
    if (!args.problem.empty())
        return usage(args.problem);
    if (!args.has("--url"))
        return usage("check needs --url");
    ReleaseCheck check;
    check.baseUrl = args.one("--url");
    if (args.has("--timeout")) {
        long long seconds = 0;
        if (!parseNumber(args.one("--timeout"), 1, 86400, seconds))
            return usage("--timeout is 1..86400");
        check.timeoutSeconds = static_cast<long>(seconds);
    }
    for (const std::string& file : args.all("--public-key")) {
        std::string text;
        std::string error;
        if (!Launcher::readFileText(widePath(file).c_str(), kMaxPublicKeyFileBytes, text))
            return failed("cannot read the public key file " + file);
        if (!Launcher::parseReleasePublicKeys(text, check.keys, error))
            return failed(file + ": " + error);
    }
    std::string error;
    if (!loadBrand(sourcesOf(args), error))
        return failed(error);
    ReleaseCheckReport report;
    const bool good = checkRelease(check, report);
    for (const std::string& line : report.checked)
        std::printf("  ok       %s\n", line.c_str());
    for (const std::string& line : report.warnings)
        std::printf("  warning  %s\n", line.c_str());
    for (const std::string& line : report.problems)
        std::printf("  PROBLEM  %s\n", line.c_str());
    std::printf("%s: %zu files right, %zu problems, %zu warnings\n", check.baseUrl.c_str(),
                report.checked.size(), report.problems.size(), report.warnings.size());
    return good ? 0 : 1;
}

int uploadPlanCommand(int argc, char** argv) {
    const Arguments args = parseArguments(argc, argv, {"--release", "--brand", "--url-config"}, {});
    if (!args.problem.empty())
        return usage(args.problem);
    if (!args.has("--release"))
        return usage("upload-plan needs --release");
    std::string error;
    std::vector<UploadItem> plan;
    if (!loadBrand(sourcesOf(args), error) || !uploadPlan(args.one("--release"), plan, error))
        return failed(error);
    for (const UploadItem& item : plan)
        std::printf("%s\t%s\n", item.cacheControl, item.path.c_str());
    return 0;
}

}  // namespace tools
