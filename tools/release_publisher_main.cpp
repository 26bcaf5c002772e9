// release_publisher: writes a release tree that a launcher updates from (see --help).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apply/file_io.h"
#include "core/base64.h"
#include "net/release_signature.h"
#include "tools/publisher_cli.h"
#include "tools/publisher_commands.h"
#include "tools/release_publisher.h"
#include "tools/release_signing.h"
#include "tools/release_signing_cli.h"

namespace {
namespace fs = std::filesystem;

// Upper bound passed to readFileText for the file named by --rum-key-file. A failed read ends the
// portal command before anything is published.
constexpr std::size_t kMaxKeyFileBytes = 4096;

// First of the four texts that make up the general help; main prints kSigningHelp, kHelpCommon and
// kShipCommandsSummary after it. Option names, ranges and defaults are written out by hand here,
// so a change to a parse list, a parseNumber range or a default in ComponentRelease has to be
// repeated in this text. The zip level, for example, stands here as "1..9 (default 6)", in
// componentCommand as the range 1 to 9 and in ComponentRelease as 6.
const char kHelp[] =
    "usage: release_publisher COMMAND [OPTIONS]\n"
    "\n"
    "Writes a release tree that launchers of one brand update from, as static files:\n"
    "  TREE/cdn/     serve it at every CDN base URL (manifests, packages, patches, images)\n"
    "  TREE/portal/  serve it at every portal base URL (URL configuration, routes)\n"
    "Every file lands where the launcher's request templates point for the brand, so no\n"
    "document has to be written by hand. Run `portal` once (and again when an address\n"
    "changes), then `component` for every new version of a component.\n"
    "\n"
    "Commands:\n"
    "  component  publish one version of a component:\n"
    "             --kind KIND        launcher, app_loader or app_game\n"
    "             --version VERSION  letters, digits, '.', '_', '+', '-'; a new one\n"
    "             --source DIR       the component's files, as they are to be installed\n"
    "             --release TREE     the release tree\n"
    "             --arch ARCH        architecture the manifest names (app_loader: also its\n"
    "                                path; default read from ROviv.exe); others: the brand's\n"
    "             --dos-attributes   record MS-DOS attributes instead of Unix modes\n"
    "             --zip-level N      deflate level 1..9 (default 6)\n"
    "             --patch-level N    zstd level of the patches 1..22 (default 19)\n"
    "             --no-patches       publish the full package only\n"
    "           It writes the full zip package, its file index (NAME.files.json: every\n"
    "           file's path, size, SHA-256 and place in the zip) and one patch from each\n"
    "           earlier version found beside the manifest into a folder named by the\n"
    "           version, then the manifest (name, version, arch, path, full with its index,\n"
    "           and from, with sizes and SHA-256 checksums) at the path the URL\n"
    "           configuration's update template expands to.\n"
    "  portal     write the portal documents and the brand images:\n"
    "             --release TREE     the release tree\n"
    "             --portal URL       a portal base URL (repeat, in priority order)\n"
    "             --cdn URL          a CDN base URL (repeat, in priority order)\n"
    "             --rum-url URL      telemetry collector (switches telemetry on)\n"
    "             --rum-key-file F   file holding the collector's API key (never printed)\n"
    "             --dump-url URL     crash-report endpoint handed to the client\n"
    "             --no-rum           switch telemetry off\n"
    "             --images DIR       brand images: every file of DIR (\"Launcher_bg.bmp\",\n"
    "                                \"favicon.ico\", ...); default: keep the list as it is\n"
    "             --route NAME=URL   an entry of the routes document (repeat)\n"
    "             --time-stamp N     the configuration's time stamp (default: now in\n"
    "                                microseconds, newer than the last one)\n"
    "           The URL configuration (scheme \"v1.4\", time stamp, urls, rum, updates,\n"
    "           in_game_resource) goes to the refresh request path, the routes document to\n"
    "           the routes request path. Settings not given stay as last published.\n"
    "  cache-config  give a launcher installation the published URL configuration:\n"
    "             --release TREE     the release tree\n"
    "             --install DIR      the folder of the installed launcher.exe\n"
    "           It writes the copy the launcher caches (scrambled, storage/.config/), so its\n"
    "           next start uses this portal and CDN.\n";

// After the commands and kSigningHelp.
const char kHelpCommon[] =
    "Options of every command:\n"
    "  --brand FILE       brand configuration (default: the launcher's embedded one)\n"
    "  --url-config FILE  base URL configuration (default: the launcher's embedded one)\n"
    "  --help             this text\n"
    "\n"
    "Exit status: 0 done, 1 failed (nothing of the failed step is published), 2 usage.\n";

using tools::Arguments;
using tools::failed;
using tools::parseNumber;
using tools::usage;

// `withValue` names the options that are followed by a value, `flags` those that stand alone. A
// bad command line is reported through `problem` in the result, so each command tests that before
// it looks at an option.
Arguments parse(int argc, char** argv, const std::vector<std::string>& withValue,
                const std::vector<std::string>& flags) {
    return tools::parseArguments(argc, argv, withValue, flags);
}

// Both options may be left out: an empty path in PublisherSources selects the document embedded in
// this build.
tools::PublisherSources sourcesOf(const Arguments& args) {
    return tools::PublisherSources{args.one("--brand"), args.one("--url-config")};
}

// The signing options; `problem` is a usage problem, `error` a failure. Warnings go to the
// standard error at once.
bool signingOf(const Arguments& args, tools::SigningKey& key, tools::SigningOptions& options,
               std::string& problem, std::string& error) {
    tools::SigningArguments given;
    // Keeps "not given" apart from "given": an absent option becomes nullopt, while one that is
    // present passes its text on, even an empty one. signingFromArguments can then tell a missing
    // setting from a bad one.
    auto optional = [&args](const char* name) {
        return args.has(name) ? std::optional<std::string>(args.one(name)) : std::nullopt;
    };
    given.keyFile = optional("--signing-key");
    given.days = optional("--signature-days");
    given.hours = optional("--signature-hours");
    given.expires = optional("--signature-expires");
    given.allowReadableKey = args.has("--allow-readable-key");
    std::vector<std::string> warnings;
    const bool ok = tools::signingFromArguments(given, key, options, problem, error, warnings);
    // Printed before the result is returned, so the warnings are seen even when the signing
    // options are refused.
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "release_publisher: warning: %s\n", warning.c_str());
    return ok;
}

// `names` and the signing options.
std::vector<std::string> withSigning(std::vector<std::string> names, bool flags = false) {
    // One call adds one kind only: the signing options that take a value, or with `flags` the
    // signing switches. A command that signs therefore calls this twice, once for each list it
    // hands to parse. An empty `names` gives the signing options alone, as resignCommand uses it
    // for its flags.
    const auto& more = flags ? tools::kSigningFlags : tools::kSigningValueOptions;
    names.insert(names.end(), more.begin(), more.end());
    return names;
}

// Turns a false result of signingOf into an exit status. A message in `problem` means a wrong
// command line and wins; with `problem` empty the options were fine but the work failed, and
// `error` says why. The help text promises 2 for the first and 1 for the second.
int signingFailure(const std::string& problem, const std::string& error) {
    return problem.empty() ? failed(error) : usage(problem);
}

// Checks the whole command line and loads the signing key first, then makes the single call to
// publishComponent, and prints from its report. Keep new option checks above that call, so that a
// usage error still leaves the release tree untouched.
int componentCommand(int argc, char** argv) {
    const Arguments args =
        parse(argc, argv,
              withSigning({"--kind", "--version", "--source", "--release", "--arch", "--zip-level",
                           "--patch-level", "--brand", "--url-config"}),
              withSigning({"--dos-attributes", "--no-patches"}, true));
    if (!args.problem.empty())
        return usage(args.problem);
    // Stops at the first option missing in this order: with only --kind and --version given, the
    // message names --source and does not mention --release.
    for (const char* required : {"--kind", "--version", "--source", "--release"})
        if (!args.has(required))
            return usage(std::string("component needs ") + required);
    tools::ComponentRelease release;
    release.kind = tools::kindFromName(args.one("--kind"));
    if (release.kind == Launcher::none)
        return usage("--kind is launcher, app_loader or app_game");
    release.version = args.one("--version");
    release.sourceDir = args.one("--source");
    release.releaseTree = args.one("--release");
    release.arch = args.one("--arch");
    release.attributes =
        args.has("--dos-attributes") ? tools::ZipAttributes::dos : tools::ZipAttributes::unixMode;
    release.patches = !args.has("--no-patches");
    // Shared by both level options. parseNumber checks the range before the value is narrowed to
    // int, so the casts below cannot lose anything: the largest values let through are 9 and 22.
    // Without an option the default already in `release` stays.
    long long n = 0;
    if (args.has("--zip-level")) {
        if (!parseNumber(args.one("--zip-level"), 1, 9, n))
            return usage("--zip-level is 1..9");
        release.zipLevel = static_cast<int>(n);
    }
    if (args.has("--patch-level")) {
        if (!parseNumber(args.one("--patch-level"), 1, 22, n))
            return usage("--patch-level is 1..22");
        release.patchOptions.level = static_cast<int>(n);
    }
    // Lives in this function, beside the options filled from it, because its id is still needed
    // for the report after publishing.
    tools::SigningKey key;
    std::string problem;
    std::string error;
    if (!signingOf(args, key, release.signing, problem, error))
        return signingFailure(problem, error);
    tools::ComponentReport report;
    if (!tools::publishComponent(sourcesOf(args), release, report, error))
        return failed(error);
    // The architecture comes from the report, not from the option, since an empty --arch is
    // resolved during publishing.
    std::printf("published %s %s (arch %s)\n", args.one("--kind").c_str(), release.version.c_str(),
                report.arch.c_str());
    std::printf("  manifest  %s  (CDN path %s)\n", report.manifest.string().c_str(),
                report.manifestUrlPath.c_str());
    // std::uint64_t is a different type from platform to platform, so it is cast to the type that
    // %llu expects.
    std::printf("  full      %s  %llu bytes  sha256 %s\n", report.full.file.c_str(),
                static_cast<unsigned long long>(report.full.size), report.full.sha256.c_str());
    if (!report.fullIndex.file.empty())
        std::printf("  index     %s  %llu bytes  sha256 %s\n", report.fullIndex.file.c_str(),
                    static_cast<unsigned long long>(report.fullIndex.size),
                    report.fullIndex.sha256.c_str());
    for (const tools::PublishedFile& patch : report.patches)
        std::printf("  patch     %s  %llu bytes  from %s\n", patch.file.c_str(),
                    static_cast<unsigned long long>(patch.size), patch.fromVersion.c_str());
    if (release.signing.key)
        std::printf("  signed    with key %s, %s\n", key.keyId.c_str(),
                    tools::validityText(release.signing).c_str());
    // Earlier versions passed over and the warnings below do not change the exit status: the
    // release itself is published by now. Unlike the signing warnings they go to the standard
    // output, as part of the report.
    for (const std::string& skipped : report.skippedVersions)
        std::printf("  note: folder %s holds no full package; no patch from it\n", skipped.c_str());
    for (const std::string& warning : report.warnings)
        std::printf("  warning: %s\n", warning.c_str());
    return 0;
}

// Works like componentCommand: all options, the telemetry key file and the signing key are read
// before publishPortal is called once. Settings that are not given stay empty or unset in
// `release`, which leaves the choice to publishPortal.
int portalCommand(int argc, char** argv) {
    const Arguments args = parse(
        argc, argv,
        withSigning({"--release", "--portal", "--cdn", "--rum-url", "--rum-key-file", "--dump-url",
                     "--images", "--route", "--time-stamp", "--brand", "--url-config"}),
        withSigning({"--no-rum"}, true));
    if (!args.problem.empty())
        return usage(args.problem);
    if (!args.has("--release") || !args.has("--portal") || !args.has("--cdn"))
        return usage("portal needs --release, --portal and --cdn");
    tools::PortalRelease release;
    release.releaseTree = args.one("--release");
    // The order on the command line is kept as the priority order, so the first --portal and the
    // first --cdn are the preferred ones.
    release.portalUrls = args.all("--portal");
    release.cdnUrls = args.all("--cdn");
    release.rumUrl = args.one("--rum-url");
    release.dumpUrl = args.one("--dump-url");
    release.rumDisabled = args.has("--no-rum");
    release.imagesDir = args.one("--images");
    // Taking the key from a file keeps it out of the command line, where process lists and shell
    // histories would show it. The failure message names the file, not its content.
    if (args.has("--rum-key-file")) {
        std::string key;
        const fs::path keyFile = args.one("--rum-key-file");
        if (!Launcher::readFileText(tools::widePath(keyFile).c_str(), kMaxKeyFileBytes, key))
            return failed("cannot read the key file " + keyFile.string());
        // Editors usually end a file with a line break, which would otherwise become part of the
        // key. Trailing spaces, CR and LF go, so "abc \r\n" becomes "abc"; leading blanks and tabs
        // are kept.
        while (!key.empty() && (key.back() == '\n' || key.back() == '\r' || key.back() == ' '))
            key.pop_back();
        release.rumKey = key;
    }
    for (const std::string& route : args.all("--route")) {
        // Splits at the first '=', because a URL may hold more of them in its query: "a=b=c" gives
        // the name "a" and the value "b=c". Without an '=', or with either side empty ("=b",
        // "a="), the route is refused.
        const auto eq = route.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == route.size())
            return usage("--route is NAME=URL");
        release.routes.emplace_back(route.substr(0, eq), route.substr(eq + 1));
    }
    // Left unset without the option, so that publishPortal picks the time. Zero and negative
    // numbers are refused here.
    if (args.has("--time-stamp")) {
        long long stamp = 0;
        if (!parseNumber(args.one("--time-stamp"), 1, INT64_MAX, stamp))
            return usage("--time-stamp is a positive number");
        release.timeStamp = stamp;
    }
    tools::SigningKey key;
    std::string problem;
    std::string error;
    if (!signingOf(args, key, release.signing, problem, error))
        return signingFailure(problem, error);
    tools::PortalReport report;
    if (!tools::publishPortal(sourcesOf(args), release, report, error))
        return failed(error);
    std::printf("published the portal documents (time stamp %lld)\n",
                static_cast<long long>(report.timeStamp));
    std::printf("  URL configuration  %s\n", report.urlConfig.string().c_str());
    std::printf("  routes             %s\n", report.routes.string().c_str());
    for (const fs::path& image : report.images)
        std::printf("  image              %s\n", image.string().c_str());
    if (release.signing.key)
        std::printf("  signed with key %s, %s\n", key.keyId.c_str(),
                    tools::validityText(release.signing).c_str());
    for (const std::string& warning : report.warnings)
        std::printf("  warning: %s\n", warning.c_str());
    return 0;
}

// Takes no signing options: nothing is signed here, as a published signature is copied along with
// the document.
int cacheConfigCommand(int argc, char** argv) {
    const Arguments args =
        parse(argc, argv, {"--release", "--install", "--brand", "--url-config"}, {});
    if (!args.problem.empty())
        return usage(args.problem);
    if (!args.has("--release") || !args.has("--install"))
        return usage("cache-config needs --release and --install");
    std::string error;
    fs::path written;
    // The order matters: the brand has to be loaded before the templates that locate the published
    // document can be expanded. The || stops at the first failure, so `error` holds the message of
    // the step that failed.
    if (!tools::loadBrand(sourcesOf(args), error) ||
        !tools::cacheUrlConfig(args.one("--release"), args.one("--install"), written, error))
        return failed(error);
    std::printf("cached the published URL configuration in %s\n", written.string().c_str());
    return 0;
}

// Needs neither a release tree nor a brand, only the folder for the two key files.
int keygenCommand(int argc, char** argv) {
    const Arguments args = parse(argc, argv, {"--out"}, {});
    if (!args.problem.empty())
        return usage(args.problem);
    if (!args.has("--out"))
        return usage("keygen needs --out");
    const fs::path dir = args.one("--out");
    std::string publicKey;
    std::string error;
    if (!tools::generateSigningKey(dir, publicKey, error))
        return failed(error);
    // The key id is computed from the decoded bytes of the public key, not from its base64 text.
    std::printf("wrote a signing key pair (key %s)\n",
                Launcher::releaseKeyId(Launcher::base64Decode(publicKey)).c_str());
    std::printf("  private key  %s  (owner only; keep it secret)\n",
                (dir / tools::kPrivateKeyFileName).string().c_str());
    std::printf("  public key   %s\n", (dir / tools::kPublicKeyFileName).string().c_str());
    return 0;
}

// Signs the documents already in a tree again, without publishing a version. The key is mandatory
// here, while component and portal also work unsigned.
int resignCommand(int argc, char** argv) {
    const Arguments args = parse(argc, argv, withSigning({"--release", "--brand", "--url-config"}),
                                 withSigning({}, true));
    if (!args.problem.empty())
        return usage(args.problem);
    if (!args.has("--release") || !args.has("--signing-key"))
        return usage("resign needs --release and --signing-key");
    tools::SigningKey key;
    tools::SigningOptions options;
    std::string problem;
    std::string error;
    if (!signingOf(args, key, options, problem, error))
        return signingFailure(problem, error);
    std::vector<fs::path> signedFiles;
    // The brand is loaded explicitly, as in cacheConfigCommand, because resignTree is not given
    // the sources; publishComponent and publishPortal receive them as an argument.
    if (!tools::loadBrand(sourcesOf(args), error) ||
        !tools::resignTree(options, args.one("--release"), signedFiles, error))
        return failed(error);
    std::printf("signed %zu documents with key %s, %s\n", signedFiles.size(), key.keyId.c_str(),
                tools::validityText(options).c_str());
    for (const fs::path& file : signedFiles)
        std::printf("  %s\n", file.string().c_str());
    return 0;
}

}  // namespace

// Picks the command from the first argument and returns that command's exit status as the
// program's own. Each handler gets argc and argv unshifted, with the command word still at index
// 1. Requests for help are answered before any command runs.
int main(int argc, char** argv) {
    if (argc < 2)
        return usage("a command is needed");
    const std::string command = argv[1];
    // Starts at 1 so that help works alone as well as after a command. It is found anywhere on the
    // line, even where an option's value would stand, and then nothing is published.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            // Non-null for a command that has a help text of its own, which is then printed alone.
            // Null, also for an unknown command or a bare --help, leads to the general text.
            const char* own = tools::shipCommandHelp(command.c_str());
            if (own) {
                std::fputs(own, stdout);
                return 0;
            }
            std::fputs(kHelp, stdout);
            std::fputs(tools::kSigningHelp, stdout);
            std::fputs(kHelpCommon, stdout);
            std::fputs(tools::kShipCommandsSummary, stdout);
            return 0;
        }
    }
    if (command == "component")
        return componentCommand(argc, argv);
    if (command == "portal")
        return portalCommand(argc, argv);
    if (command == "cache-config")
        return cacheConfigCommand(argc, argv);
    if (command == "keygen")
        return keygenCommand(argc, argv);
    if (command == "resign")
        return resignCommand(argc, argv);
    // This command and the three below are implemented outside this program's own handlers and
    // parse their arguments themselves.
    if (command == "installer")
        return tools::installerCommand(argc, argv);
    if (command == "sign")
        return tools::signCommand(argc, argv);
    if (command == "check")
        return tools::checkCommand(argc, argv);
    if (command == "upload-plan")
        return tools::uploadPlanCommand(argc, argv);
    return usage("unknown command " + command);
}
