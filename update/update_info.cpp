/*
 * Fetches a component's update manifest from the CDN list and turns it into download items.
 * loadRemote works out the manifest's own folder and hands each received body to parseRemote,
 * which resets the object, parses the JSON, calls loadDocument and checks that the manifest names
 * the wanted component. loadDocument builds one base path and prefixes it to the full package, its
 * file index and the patches. Afterwards patchFrom picks the patch for an installed version.
 */
#include "update/update_info.h"

#include <cstring>

#include "config/json_parse.h"
#include "config/placeholders.h"
#include "config/url_config.h"
#include "core/log.h"
#include "events/event.h"
#include "net/download.h"
#include "platform/text.h"

namespace Launcher {
namespace {

// The size of `text` once every `token` is replaced by a value of `valueSize` bytes.
std::size_t expandedSize(const std::string& text, const char* token, std::size_t valueSize) {
    // Computes the length without building the text. For "a/{{version}}/b" (15 bytes, token 11)
    // and a value of 3 bytes the result is 7. The subtraction cannot wrap, as each token found is
    // still counted in `size`.
    const std::size_t tokenSize = std::strlen(token);
    std::size_t size = text.size();
    for (std::size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + tokenSize))
        size = size - tokenSize + valueSize;
    return size;
}

// Null for a missing member and for a value that is no object, which RapidJSON's FindMember must
// not be called on. The pointer belongs to the document and is valid as long as that is.
const rapidjson::Value* member(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject())
        return nullptr;
    auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// A member of another type reads like a missing one: an empty string.
std::string stringMember(const rapidjson::Value& object, const char* name) {
    const rapidjson::Value* v = member(object, name);
    return v && v->IsString() ? std::string(v->GetString(), v->GetStringLength()) : std::string();
}

// "size": integers only; what no file can have (negative, beyond 63 bits) counts as unknown.
std::int64_t sizeMember(const rapidjson::Value& object) {
    const rapidjson::Value* v = member(object, "size");
    if (!v || !v->IsInt64())
        return 0;
    return v->GetInt64() > 0 ? v->GetInt64() : 0;
}

}  // namespace

CUpdateINFO::CUpdateINFO() : CVersionInfo(none, Unloaded{}) {}

CUpdateINFO::~CUpdateINFO() = default;

// Clears currentPath too, so a caller that still needs it has to save it first, as parseRemote
// does.
void CUpdateINFO::clear() {
    CVersionInfo::clear();
    full = Item{};
    fullIndex = Item{};
    from.clear();
    currentPath.clear();
}

// The URL is plain concatenation: "g/1.2/" and "a.zip" give "g/1.2/a.zip". Without a "file" member
// it stays the bare base path, so a non-empty URL alone does not prove that there is something to
// download. A type other than "rtp", or none, means zip.
CUpdateINFO::Item CUpdateINFO::readItem(const rapidjson::Value* value,
                                        const std::string& basePath) {
    Item item;
    item.url = basePath;
    if (!value || !value->IsObject())
        return item;
    item.url += stringMember(*value, "file");
    item.size = sizeMember(*value);
    item.checksum = stringMember(*value, "checksum");
    item.type =
        platform::asciiEqualsIgnoreCase(stringMember(*value, "type"), "rtp") ? kTypeRtp : kTypeZip;
    return item;
}

RESULT_CODE CUpdateINFO::loadDocument(const rapidjson::Document& doc) {
    RESULT_CODE r = CVersionInfo::loadDocument(doc);
    if (r != SUCCESS)
        return r;
    const rapidjson::Value* update = member(doc, "update");
    if (!update || !update->IsObject())
        return INVALID_FORMAT;

    // The version is replaced last, after its effect on the length is known: many tokens and a
    // long version could otherwise blow the path up before the limit is applied. A token brought
    // in by currentPath is counted too.
    std::string basePath = substitutedCopy(stringMember(*update, "path").c_str());
    replaceAll(basePath, "{{currentPath}}", currentPath.c_str());
    if (expandedSize(basePath, "{{version}}", version.size()) > kMaxManifestBasePath) {
        logMessage("manifest path longer than %zu bytes", kMaxManifestBasePath);
        return INVALID_FORMAT;
    }
    replaceAll(basePath, "{{version}}", version.c_str());
    // Leaves exactly one slash at the end, so that file names can be appended directly: "g/1.2//"
    // becomes "g/1.2/". An empty path stays empty, and one made of slashes alone becomes empty.
    while (!basePath.empty() && basePath.back() == '/')
        basePath.pop_back();
    if (!basePath.empty())
        basePath.push_back('/');

    // Optional: a manifest without "full" still loads and leaves the item empty.
    const rapidjson::Value* fullValue = member(*update, "full");
    if (fullValue && fullValue->IsObject()) {
        full = readItem(fullValue, basePath);
        // The file index of the full package; a manifest without one is simply not verified.
        const rapidjson::Value* indexValue = member(*fullValue, "index");
        if (indexValue && indexValue->IsObject())
            fullIndex = readItem(indexValue, basePath);
    }
    const rapidjson::Value* fromValue = member(*update, "from");
    if (fromValue && fromValue->IsObject()) {
        // The key is the version a patch starts from. Values that are no objects are skipped and
        // do not use up the limit, and for a repeated key the later value wins.
        for (auto it = fromValue->MemberBegin(); it != fromValue->MemberEnd(); ++it) {
            if (from.size() >= kMaxPatchSources) {
                logMessage("manifest lists more than %zu patch sources; the rest are ignored",
                           kMaxPatchSources);
                break;
            }
            if (it->value.IsObject())
                from[std::string(it->name.GetString(), it->name.GetStringLength())] =
                    readItem(&it->value, basePath);
        }
    }
    return SUCCESS;
}

RESULT_CODE CUpdateINFO::loadRemote(URLConfig::TFallbacks<std::string>& cdnList, UPDATE kind,
                                    RunServices* run) {
    clear();
    const std::string relativePath = UpdateJSONs::instance().pathFor(kind);
    const std::size_t slash = relativePath.find_last_of("/\\");
    // The manifest's folder, without trailing slashes: "a/b/m.json" gives "a/b", and a bare file
    // name leaves it empty. It must be set before the download, since loadDocument puts it into
    // the base path while the answer is being parsed.
    if (slash != std::string::npos) {
        currentPath = relativePath.substr(0, slash);
        while (!currentPath.empty() && currentPath.back() == '/')
            currentPath.pop_back();
    }
    // The code returned by parseRemote tells the download whether a body is acceptable, so a
    // malformed or foreign manifest is judged here and not after the transfer.
    return downloadConfig(
        cdnList, relativePath.c_str(), kManifestAttemptSeconds,
        [this, kind](const char* body, const char* url) { return parseRemote(kind, body, url); },
        run);
}

RESULT_CODE CUpdateINFO::parseRemote(UPDATE kind, const char* body, const char* url) {
    const char* kindName = updateKindName(kind);
    // A document rejected by an earlier endpoint must not leave patches or a package behind.
    const std::string keptPath = currentPath;
    clear();
    currentPath = keptPath;

    rapidjson::Document doc;
    // A null body is parsed as empty text, which is no JSON document, and so ends as
    // FAIL_TO_PARSE_JSON.
    parseJson(doc, body ? body : "");
    RESULT_CODE r = doc.HasParseError() ? FAIL_TO_PARSE_JSON : loadDocument(doc);
    if (r != SUCCESS) {
        Event event("error", "loadRemote.parseError");
        event.setString("update_type", kindName)
            .setString("ret", ResultCodeName(r))
            .setString("content", body ? body : "")
            .setString("fullURL", url ? url : "");
        enQueue(event);
        return r;
    }
    // Well-formed JSON is not enough: a manifest of another component would install the wrong
    // package. ASCII case is ignored.
    if (!platform::asciiEqualsIgnoreCase(name, kindName)) {
        Event event("error", "loadRemote.version_name_mismatch");
        event.setString("update_type", kindName)
            .setString("update_type.remote", name)
            .setString("fullURL", url ? url : "");
        enQueue(event);
        return MISMATCH_VERSION_NAME;
    }
    return SUCCESS;
}

// The version must match a key exactly; null means that there is no patch from it. The pointer
// refers into `from` and is invalid after the next clear() or load.
const CUpdateINFO::Item* CUpdateINFO::patchFrom(const std::string& installedVersion) const {
    if (installedVersion.empty())
        return nullptr;
    auto it = from.find(installedVersion);
    return it == from.end() ? nullptr : &it->second;
}

}  // namespace Launcher
