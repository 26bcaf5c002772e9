// The brand the publisher writes for, and where the launcher's templates put each document.
#include <rapidjson/document.h>

#include "config/config.h"
#include "config/placeholders.h"
#include "config/resources.h"
#include "config/scrambled.h"
#include "core/strings.h"
#include "tools/release_publisher.h"
#include "update/url_refresh.h"
#include "update/version_info.h"

namespace tools {
namespace fs = std::filesystem;

namespace {

// Documents the publisher reads are small; a larger file is not one of them.
constexpr std::size_t kMaxDocumentBytes = 4u * 1024u * 1024u;
// versionProblem spells this number out in its message, so the two have to be changed together.
constexpr std::size_t kMaxVersionLength = 64;

bool isVersionCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '_' || c == '+' || c == '-';
}

// Requires an object at the top, because publishPortal goes on to look up and add members, which
// RapidJSON permits on objects only. An empty text is a parse error and gives false.
bool parses(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    return !doc.HasParseError() && doc.IsObject();
}

// A document over the limit comes back as an empty text, which parses() then rejects, so callers
// need no separate size check.
std::string readDocument(const fs::path& path) {
    std::string text = Launcher::readMaybeScrambled(widePath(path).c_str());
    return text.size() > kMaxDocumentBytes ? std::string() : text;
}

}  // namespace

// Goes through UTF-8 so that names outside ASCII do not depend on the system's narrow code page.
std::wstring widePath(const fs::path& path) {
    const std::u8string text = path.u8string();
    return Launcher::fromUtf8(std::string(text.begin(), text.end()));
}

// Fills the one shared Config instance, so it has to run before anything that expands a request
// template or reads brandId or clientId from it. The loader architecture is resolved last, since
// that works on a configuration already loaded.
bool loadBrand(const PublisherSources& sources, std::string& error) {
    Launcher::Config& config = Launcher::Config::instance();
    Launcher::RESULT_CODE r;
    if (sources.brandConfig.empty()) {
        r = config.loadString(Launcher::loadResourceText(Launcher::kBrandConfigResource).c_str());
    } else {
        std::error_code ec;
        if (!fs::is_regular_file(sources.brandConfig, ec)) {
            error = "no brand configuration at " + sources.brandConfig.string();
            return false;
        }
        r = config.loadFile(widePath(sources.brandConfig).c_str());
    }
    if (r != Launcher::SUCCESS) {
        error =
            std::string("the brand configuration is not usable: ") + Launcher::ResultCodeName(r);
        return false;
    }
    config.resolveAppLoaderArch();
    return true;
}

// Compares with the names updateKindName gives, so the accepted spellings follow that function.
// Case matters, and an unknown or empty name yields none.
Launcher::UPDATE kindFromName(const std::string& name) {
    for (Launcher::UPDATE kind : {Launcher::launcher, Launcher::app_loader, Launcher::app_game})
        if (name == Launcher::updateKindName(kind))
            return kind;
    return Launcher::none;
}

// Returns a fixed message, or null if the version is acceptable. The version becomes a folder name
// and part of a URL, hence the narrow character set: without slashes it stays a single folder.
// "1.2.0" passes, ".." fails on its first character, and 65 characters are one too many. The empty
// test comes first because version[0] is read below.
const char* versionProblem(const std::string& version) {
    if (version.empty())
        return "the version is empty";
    if (version.size() > kMaxVersionLength)
        return "the version is longer than 64 characters";
    if (version[0] == '.' || version[0] == '-')
        return "the version starts with \".\" or \"-\"";
    for (char c : version)
        if (!isVersionCharacter(c))
            return "the version holds a character other than letters, digits, \".\", \"_\", "
                   "\"+\" and \"-\"";
    return nullptr;
}

// Maps a request template to the file that serves it: "/a/b.json?x=1" becomes root/a/b.json. The
// expanded path, with its leading slash but no query, is stored before the checks, so it is set
// even when the result is empty.
std::optional<fs::path> filePathFor(const fs::path& root, const std::string& requestTemplate,
                                    std::string* expandedPath) {
    std::string path = Launcher::substitutedCopy(requestTemplate.c_str());
    path = path.substr(0, path.find_first_of("?#"));
    if (expandedPath)
        *expandedPath = path;
    std::string relative = path;
    while (!relative.empty() && relative.front() == '/')
        relative.erase(relative.begin());
    if (relative.empty() || relative.back() == '/' || relative.find('\\') != std::string::npos)
        return std::nullopt;
    const fs::path rel(std::u8string(relative.begin(), relative.end()));
    // A "." or ".." part is refused, so a substituted value cannot lead the result out of root.
    for (const fs::path& part : rel)
        if (part == ".." || part == "." || part.empty())
            return std::nullopt;
    return root / rel;
}

// An empty path means that the template expands to nothing usable for this brand. Callers test for
// that before they touch the disk.
fs::path publishedUrlConfigPath(const fs::path& releaseTree) {
    return filePathFor(releaseTree / kPortalRootName, Launcher::kUrlConfigRequestTemplate)
        .value_or(fs::path());
}

std::string baseUrlConfigText(const PublisherSources& sources, std::string& error) {
    const std::string text = sources.urlConfig.empty()
                                 ? Launcher::loadResourceText(Launcher::kUrlConfigResource)
                                 : readDocument(sources.urlConfig);
    if (!parses(text)) {
        error = sources.urlConfig.empty()
                    ? std::string("the embedded URL configuration does not parse")
                    : "the URL configuration does not parse: " + sources.urlConfig.string();
        return std::string();
    }
    return text;
}

// Only a missing file falls back to the base document. A published file that does not parse is an
// error, since starting over from the base would drop the settings of earlier runs. An empty
// return always means failure, as a valid text has at least "{}".
std::string urlConfigText(const PublisherSources& sources, const fs::path& releaseTree,
                          std::string& error) {
    const fs::path published = publishedUrlConfigPath(releaseTree);
    std::error_code ec;
    if (published.empty() || !fs::is_regular_file(published, ec))
        return baseUrlConfigText(sources, error);
    std::string text = readDocument(published);
    if (parses(text))
        return text;
    error = "the published URL configuration does not parse: " + published.string();
    return std::string();
}

}  // namespace tools
