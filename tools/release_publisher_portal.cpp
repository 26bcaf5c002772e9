// The portal's documents (URL configuration, routes), the brand images on the CDN, and the
// cached copy of the URL configuration for a launcher installation.
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "apply/file_io.h"
#include "config/config.h"
#include "config/placeholders.h"
#include "config/resources.h"
#include "config/scrambled.h"
#include "config/url_config.h"
#include "net/release_signature.h"
#include "tools/release_publisher.h"
#include "update/brand_data.h"
#include "update/checksum.h"
#include "update/url_refresh.h"

namespace tools {
namespace fs = std::filesystem;
using rapidjson::Value;

namespace {

// Brand images are pictures of a few hundred kilobytes; a larger file is a mistake (the
// launcher stores none beyond kMaxBrandImageBytes, which is checked once the file is read).
constexpr std::uintmax_t kMaxImageBytes = 16u * 1024u * 1024u;
constexpr const char kImagePathPrefix[] = "/resources/prod/slate/";
// The placeholder goes into the published list unexpanded, for the launcher to fill in at each
// request. It does not affect where the file is stored, because filePathFor cuts the path at the
// "?".
constexpr const char kImageQuery[] = "?_={{timestamp}}";
constexpr const char kStorageFolder[] = "storage";
constexpr const char kConfigFolder[] = ".config";

std::string pathText(const fs::path& p) {
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
}

// The result is used both for signing and for writing, so the indentation and the final line end
// are part of the signed bytes. Format it once and pass the same string to both.
std::string prettyText(const rapidjson::Document& doc) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    doc.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

bool writeDocument(const fs::path& path, const std::string& text, std::string& error) {
    if (!Launcher::writeFileBytes(text.data(), text.size(), widePath(path).c_str())) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

// A base URL the launcher can put a path behind: http(s), no blanks or controls, no
// trailing "/" (the request path brings its own).
bool normaliseBaseUrl(std::string& url, std::string& error) {
    // rfind with position 0 tests only the start of the string, so it acts as a prefix check.
    const bool scheme = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
    // The cast matters where char is signed: bytes of UTF-8 text would be negative and wrongly
    // count as control characters.
    const bool clean = std::none_of(url.begin(), url.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '?' || c == '#';
    });
    if (!scheme || !clean) {
        error = "not a usable base URL (http or https, no blanks, query or fragment): " + url;
        return false;
    }
    while (url.size() > 1 && url.back() == '/')
        url.pop_back();
    return true;
}

// Passing the allocator copies each string into the document, so the list stays valid after the
// vector is gone.
Value stringList(const std::vector<std::string>& items, rapidjson::Document::AllocatorType& a) {
    Value list(rapidjson::kArrayType);
    for (const std::string& item : items)
        list.PushBack(Value(item.c_str(), a), a);
    return list;
}

// Replaces the value in place if the name exists, since AddMember does not look for duplicates and
// would leave two members of the same name. RapidJSON assignment moves, so the passed value is
// null afterwards.
void setMember(Value& object, const char* name, Value&& value,
               rapidjson::Document::AllocatorType& a) {
    auto it = object.FindMember(name);
    if (it != object.MemberEnd())
        it->value = value;
    else
        object.AddMember(Value(name, a), value, a);
}

// Replaces a missing member, or one of another type, with an empty object. The reference points
// into the parent's member storage, so finish with it before adding further members to the parent.
Value& objectMember(Value& object, const char* name, rapidjson::Document::AllocatorType& a) {
    auto it = object.FindMember(name);
    if (it == object.MemberEnd() || !it->value.IsObject()) {
        setMember(object, name, Value(rapidjson::kObjectType), a);
        it = object.FindMember(name);
    }
    return it->value;
}

// Microseconds since the system clock's epoch, the same unit as the published time stamps.
std::int64_t nowStamp() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A text that does not parse counts as stamp 0, which makes it older than any valid document
// instead of an error.
std::int64_t stampOf(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    return doc.HasParseError() ? 0 : Launcher::URLConfig::timeStamp(doc);
}

// The result of the read is not reported, so callers have to judge the returned bytes:
// publishImage compares their number with the file size, and stampOf gives 0 for text it cannot
// parse.
std::string fileBytes(const fs::path& path) {
    std::string out;
    Launcher::readFileText(widePath(path).c_str(), kMaxImageBytes, out);
    return out;
}

// Copies an image unless the same bytes are there already: an unchanged file keeps its time,
// so the launcher's conditional request finds it not modified.
bool publishImage(const fs::path& from, const fs::path& to, bool& changed, std::string& error) {
    const std::string bytes = fileBytes(from);
    std::error_code ec;
    // Comparing with the size on disk catches a read that failed or was cut short by the limit, so
    // a partial picture is never published. Empty files are refused as well.
    if (bytes.empty() || fs::file_size(from, ec) != bytes.size()) {
        error = "cannot read the image " + from.string() + " (empty or larger than 16 MiB?)";
        return false;
    }
    // A missing target counts as changed without being read.
    changed = !fs::is_regular_file(to, ec) || fileBytes(to) != bytes;
    return !changed || writeDocument(to, bytes, error);
}

// Works on top of what the base document holds, so settings not given survive. The order of the
// steps is part of the result: the key is settled before the dump section copies it, and --no-rum
// comes after the collector so that it wins when both are given.
bool applyTelemetry(Value& root, const PortalRelease& release,
                    rapidjson::Document::AllocatorType& a) {
    Value& rum = objectMember(root, "rum", a);
    if (!release.rumUrl.empty()) {
        setMember(rum, "url", Value(release.rumUrl.c_str(), a), a);
        // A key of the base document belongs to the base collector: never hand it to another.
        setMember(rum, "key", Value(release.rumKey.c_str(), a), a);
        setMember(rum, "is_enable", Value(true), a);
    } else if (!release.rumKey.empty()) {
        // A key without a URL replaces only the key. The collector address and the enabled state
        // stay as they were.
        setMember(rum, "key", Value(release.rumKey.c_str(), a), a);
    }
    if (!release.dumpUrl.empty()) {
        Value dump(rapidjson::kObjectType);
        dump.AddMember("is_enable", Value(true), a);
        dump.AddMember("url", Value(release.dumpUrl.c_str(), a), a);
        // The crash-report section carries its own copy of the telemetry key, taken after the
        // steps above may have changed it. If there is none, it gets an empty string.
        auto key = rum.FindMember("key");
        dump.AddMember("key",
                       key != rum.MemberEnd() && key->value.IsString()
                           ? Value(key->value.GetString(), a)
                           : Value("", a),
                       a);
        // The section is replaced as a whole, so no member of an earlier one remains.
        setMember(rum, "dump", std::move(dump), a);
    }
    if (release.rumDisabled)
        setMember(rum, "is_enable", Value(false), a);
    if (!rum.HasMember("url") || !rum["url"].IsString()) {
        // The launcher takes the telemetry settings only with a collector URL.
        setMember(rum, "url", Value("", a), a);
        setMember(rum, "is_enable", Value(false), a);
    }
    return true;
}

// The map sorts by name, so the image list comes out in the same order on every run, whatever
// order the folder is read in. Subfolders and names starting with a dot are skipped.
bool collectImages(const fs::path& dir, std::map<std::string, fs::path>& out, std::string& error) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        error = "no image folder at " + dir.string();
        return false;
    }
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = pathText(it->path().filename());
        if (!it->is_regular_file(ec) || name.empty() || name[0] == '.')
            continue;
        // The name goes into the request path without escaping. A "?" or "#" would end the path
        // early and a "%" would read as the start of an escape, so such names stop the run.
        if (name.find_first_of(" ?#%\\") != std::string::npos) {
            error = "an image name the launcher cannot request: " + name;
            return false;
        }
        out.emplace(name, it->path());
    }
    if (ec) {
        error = "cannot read " + dir.string() + ": " + ec.message();
        return false;
    }
    return true;
}

std::string routesText(const PortalRelease& release, std::int64_t stamp) {
    rapidjson::Document doc(rapidjson::kObjectType);
    auto& a = doc.GetAllocator();
    doc.AddMember("clientid", Value(Launcher::Config::instance().clientId.c_str(), a), a);
    doc.AddMember("time_stamp", Value(std::to_string(stamp).c_str(), a), a);
    Value routes(rapidjson::kObjectType);
    // A copy, so that the default can be filled in without changing the caller's release. When no
    // route is given, the document names the first portal and the first CDN URL. front() is valid
    // here because publishPortal has already refused empty lists.
    auto routeList = release.routes;
    if (routeList.empty())
        routeList = {{"portal", release.portalUrls.front()}, {"cdn", release.cdnUrls.front()}};
    // setMember makes the last entry win when a name is given twice: "a=X" followed by "a=Y"
    // publishes Y.
    for (const auto& [name, url] : routeList)
        setMember(routes, name.c_str(), Value(url.c_str(), a), a);
    doc.AddMember("routes", routes, a);
    return prettyText(doc);
}

}  // namespace

bool publishPortal(const PublisherSources& sources, const PortalRelease& given,
                   PortalReport& report, std::string& error) {
    report = PortalReport();
    if (!loadBrand(sources, error))
        return false;
    PortalRelease release = given;
    std::error_code ec;
    release.releaseTree = fs::absolute(release.releaseTree, ec);
    if (!release.imagesDir.empty())
        release.imagesDir = fs::absolute(release.imagesDir, ec);
    if (release.portalUrls.empty() || release.cdnUrls.empty()) {
        error = "at least one portal URL and one CDN URL are needed";
        return false;
    }
    for (auto* list : {&release.portalUrls, &release.cdnUrls})
        for (std::string& url : *list)
            if (!normaliseBaseUrl(url, error))
                return false;
    for (const std::string* url : {&release.rumUrl, &release.dumpUrl})
        if (!url->empty() && url->rfind("http://", 0) != 0 && url->rfind("https://", 0) != 0) {
            error = "not an http or https URL: " + *url;
            return false;
        }

    // An explicitly given base document wins; otherwise what the tree already publishes, so
    // that a new portal run keeps what the last one set.
    const std::string text = sources.urlConfig.empty()
                                 ? urlConfigText(sources, release.releaseTree, error)
                                 : baseUrlConfigText(sources, error);
    if (text.empty())
        return false;
    const fs::path configPath = publishedUrlConfigPath(release.releaseTree);
    std::string configUrlPath;
    std::string routesUrlPath;
    filePathFor(release.releaseTree / kPortalRootName, Launcher::kUrlConfigRequestTemplate,
                &configUrlPath);
    auto routesPath = filePathFor(release.releaseTree / kPortalRootName,
                                  Launcher::kRoutesPathTemplate, &routesUrlPath);
    if (configPath.empty() || !routesPath) {
        error = "the portal request paths are not usable for this brand";
        return false;
    }
    const std::int64_t previous =
        fs::is_regular_file(configPath, ec) ? stampOf(fileBytes(configPath)) : 0;
    const std::int64_t embedded = stampOf(Launcher::loadResourceText(Launcher::kUrlConfigResource));
    report.timeStamp = release.timeStamp.value_or(std::max(nowStamp(), previous + 1));
    if (report.timeStamp <= 0) {
        error = "the time stamp must be a positive number";
        return false;
    }
    if (report.timeStamp <= previous)
        report.warnings.push_back("the time stamp is not newer than the one published before");
    if (report.timeStamp < embedded)
        report.warnings.push_back(
            "the time stamp is older than the launcher's embedded default: a launcher keeps its "
            "default instead of a cached copy of this configuration");

    rapidjson::Document doc;
    doc.Parse(text.c_str());
    auto& a = doc.GetAllocator();
    setMember(doc, "scheme_version", Value(Launcher::kSchemeVersion, a), a);
    setMember(doc, "time_stamp", Value(std::to_string(report.timeStamp).c_str(), a), a);
    Value& urls = objectMember(doc, "urls", a);
    setMember(urls, "tarn", stringList(release.portalUrls, a), a);
    setMember(urls, "cdn", stringList(release.cdnUrls, a), a);
    applyTelemetry(doc, release, a);

    std::map<std::string, fs::path> images;
    if (!release.imagesDir.empty()) {
        if (!collectImages(release.imagesDir, images, error))
            return false;
        const std::string prefix = kImagePathPrefix + Launcher::Config::instance().brandId + "/";
        Value list(rapidjson::kObjectType);
        Value checks(rapidjson::kObjectType);
        for (const auto& [name, source] : images) {
            const std::string requestTemplate = prefix + name + kImageQuery;
            auto target = filePathFor(release.releaseTree / kCdnRootName, requestTemplate);
            if (!target) {
                error = "the image path is not usable: " + requestTemplate;
                return false;
            }
            std::error_code sizeError;
            const std::uintmax_t size = fs::file_size(source, sizeError);
            if (sizeError || size > static_cast<std::uintmax_t>(Launcher::kMaxBrandImageBytes)) {
                error = "the image " + source.string() +
                        " is larger than a launcher stores (4 MiB) or unreadable";
                return false;
            }
            bool changed = false;
            if (!publishImage(source, *target, changed, error))
                return false;
            report.images.push_back(*target);
            list.AddMember(Value(name.c_str(), a), Value(requestTemplate.c_str(), a), a);
            // What the launcher checks an image against before it stores it.
            Value check(rapidjson::kObjectType);
            check.AddMember("size", Value(static_cast<std::int64_t>(size)), a);
            const std::string sha =
                Launcher::fileDigestHex(widePath(*target), Launcher::DigestKind::sha256);
            check.AddMember("sha256", Value(sha.c_str(), a), a);
            checks.AddMember(Value(name.c_str(), a), std::move(check), a);
        }
        Value& resources = objectMember(doc, "in_game_resource", a);
        setMember(resources, "images", std::move(list), a);
        setMember(resources, "image_checks", std::move(checks), a);
    }

    report.urlConfig = configPath;
    report.routes = *routesPath;
    // The routes first: a launcher that sees the new configuration finds everything it names.
    // Each signature goes before its document.
    const std::string routes = routesText(release, report.timeStamp);
    const std::string config = prettyText(doc);
    const bool sign = release.signing.key != nullptr;
    return (!sign ||
            writeSignature(release.signing, routes, report.routes, routesUrlPath, error)) &&
           writeDocument(report.routes, routes, error) &&
           (!sign ||
            writeSignature(release.signing, config, report.urlConfig, configUrlPath, error)) &&
           writeDocument(report.urlConfig, config, error);
}

// Needs the brand loaded, as the path of the published file is expanded from a request template.
// The text goes to storage/.config below the install folder in scrambled form, but its contents
// are those of the published file.
bool cacheUrlConfig(const fs::path& releaseTree, const fs::path& installDir, fs::path& written,
                    std::string& error) {
    std::error_code ec;
    const fs::path published = publishedUrlConfigPath(fs::absolute(releaseTree, ec));
    if (published.empty() || !fs::is_regular_file(published, ec)) {
        error = "the release tree publishes no URL configuration (run the portal command first)";
        return false;
    }
    const std::string text = fileBytes(published);
    const std::int64_t stamp = stampOf(text);
    // The first test covers a document without a usable stamp, as stampOf returns 0 if it cannot
    // parse the text. A stamp equal to the embedded one is accepted.
    if (stamp <= 0 || stamp < stampOf(Launcher::loadResourceText(Launcher::kUrlConfigResource))) {
        error =
            "the published URL configuration is older than the launcher's embedded "
            "default, which a launcher would prefer";
        return false;
    }
    written = fs::absolute(installDir, ec) / kStorageFolder / kConfigFolder /
              Launcher::URLConfig::kUrlConfigFileName;
    if (!Launcher::writeScrambledFile(widePath(written).c_str(), text)) {
        error = "cannot write " + written.string();
        return false;
    }
    // A launcher with release keys checks the cached copy against its signature.
    fs::path publishedSig = published;
    publishedSig += Launcher::kSignatureSuffix;
    fs::path cachedSig = written;
    cachedSig += Launcher::kSignatureSuffix;
    // The signature is copied unscrambled. If the tree has none, an older one beside the cached
    // copy is removed, because it was made for other contents and would not match. remove reports
    // no error when there is no such file.
    if (fs::is_regular_file(publishedSig, ec)) {
        const std::string signature = fileBytes(publishedSig);
        if (!writeDocument(cachedSig, signature, error))
            return false;
    } else {
        fs::remove(cachedSig, ec);
    }
    return true;
}

}  // namespace tools
