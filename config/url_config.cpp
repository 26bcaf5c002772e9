#include "config/url_config.h"

#include <cctype>
#include <limits>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "config/config.h"
#include "config/json_parse.h"
#include "config/placeholders.h"
#include "config/rum_settings.h"
#include "config/scrambled.h"
#include "config/storage_layout.h"
#include "core/components.h"
#include "core/run_services.h"
#include "core/strings.h"

namespace Launcher {

UpdateJSONs::UpdateJSONs() {
    bindPaths();
}

UpdateJSONs::~UpdateJSONs() = default;

void UpdateJSONs::bindPaths() {
    for (const ComponentRow& row : components())
        bind(&paths_[row.name], "updates", row.name);
}

RESULT_CODE UpdateJSONs::apply(const MemberGetter& getter) {
    bindPaths();
    RESULT_CODE r = CJsonMapper::apply(getter);
    if (r != SUCCESS)
        return r;
    for (auto& [name, path] : paths_)
        substitutePlaceholders(path);
    return SUCCESS;
}

const std::string& UpdateJSONs::pathFor(UPDATE kind) const {
    static const std::string none;
    const ComponentRow* row = componentRow(kind);
    if (!row)
        return none;
    auto it = paths_.find(row->name);
    return it == paths_.end() ? none : it->second;
}

std::string& UpdateJSONs::path(UPDATE kind) {
    const ComponentRow* row = componentRow(kind);
    return paths_[row ? row->name : ""];
}

std::map<std::string, std::string>& inGameImages() {
    static std::map<std::string, std::string> images;
    return images;
}

std::map<std::string, ImageCheck>& inGameImageChecks() {
    static std::map<std::string, ImageCheck> checks;
    return checks;
}

namespace URLConfig {
namespace {

constexpr std::int64_t kMaxStamp = std::numeric_limits<std::int64_t>::max();

const rapidjson::Value* objectMember(const rapidjson::Value& v, const char* name) {
    if (!v.IsObject())
        return nullptr;
    auto it = v.FindMember(name);
    if (it == v.MemberEnd() || !it->value.IsObject())
        return nullptr;
    return &it->value;
}

// `obj` must be a JSON object, as FindMember requires; callers check this first. `present` may be
// null, and it lets a caller tell an empty string from a missing or non-string member.
std::string stringMember(const rapidjson::Value& obj, const char* name, bool* present) {
    auto it = obj.FindMember(name);
    bool isString = it != obj.MemberEnd() && it->value.IsString();
    if (present)
        *present = isString;
    return isString ? std::string(it->value.GetString(), it->value.GetStringLength())
                    : std::string();
}

// Reads up to the first non-digit, so "12ab" gives 12 and "-5" or "" gives 0.
std::int64_t digitsValue(const char* s) {
    while (*s && std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    std::int64_t value = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        int digit = *s - '0';
        // Tests before multiplying, because signed overflow is undefined. With value
        // 922337203685477580, digit 7 still fits and gives exactly the maximum, while digit 8
        // lowers the bound to 922337203685477579 and saturates.
        if (value > (kMaxStamp - digit) / 10)
            return kMaxStamp;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

// The result 0 also serves as "no usable stamp": selectAndApply refuses a cached copy that has it.
std::int64_t timeStamp(const rapidjson::Value& doc) {
    if (!doc.IsObject())
        return 0;
    auto it = doc.FindMember("time_stamp");
    if (it == doc.MemberEnd())
        return 0;
    const rapidjson::Value& v = it->value;
    if (v.IsString())
        return digitsValue(v.GetString());
    if (v.IsInt64())
        return v.GetInt64();
    if (v.IsUint64())
        return kMaxStamp;  // larger than any signed value
    return 0;
}

void loadList(const rapidjson::Value& urls, const char* name, URLs& list) {
    if (!urls.IsObject())
        return;
    auto it = urls.FindMember(name);
    if (it == urls.MemberEnd())
        return;
    const rapidjson::Value& v = it->value;
    // The list is cleared only once a usable type is found, so a number, an object or an empty
    // array leaves the previous addresses in place.
    if (v.IsString()) {
        list.clearAll();
        list.add(std::string(v.GetString(), v.GetStringLength()), false);
    } else if (v.IsArray() && !v.Empty()) {
        list.clearAll();
        for (const auto& element : v.GetArray())
            if (element.IsString())
                list.add(std::string(element.GetString(), element.GetStringLength()), false);
    }
}

void applyRum(const rapidjson::Value& doc, RunServices* run) {
    const rapidjson::Value* rum = objectMember(doc, "rum");
    if (!rum)
        return;
    bool hasUrl = false;
    std::string url = stringMember(*rum, "url", &hasUrl);
    if (!hasUrl)
        return;
    std::string key = stringMember(*rum, "key", nullptr);
    RumSettings& settings = rumSettings();
    {
        // url, key and generation change under one lock, so pollRumSettings never copies a new url
        // with an old key. The block ends before the JSON is written, which keeps the lock short.
        std::lock_guard lock(settings.mutex);
        bool changed = false;
        if (url != settings.url) {
            settings.url = url;
            changed = true;
        }
        if (key != settings.key) {
            settings.key = key;
            changed = true;
        }
        // Reloading a document with the same url and key ends here, so the reporter sees no new
        // generation and the child environment is not written again.
        if (!changed)
            return;
        ++settings.generation;
    }
    auto enable = rum->FindMember("is_enable");
    // Only the JSON literal true enables posting; a missing member, 1 or "true" disables it.
    settings.isEnable.store(enable != rum->MemberEnd() && enable->value.IsTrue());

    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    // Writes the whole object back to text, so members not read here reach the child process too.
    rum->Accept(writer);
    std::wstring json = fromUtf8(std::string(out.GetString(), out.GetSize()));
    if (run)
        run->setChildEnv(L"CV_RUM_CONFIG_JSON", json.c_str());
}

void applyImages(const rapidjson::Value& doc) {
    const rapidjson::Value* resource = objectMember(doc, "in_game_resource");
    const rapidjson::Value* images = resource ? objectMember(*resource, "images") : nullptr;
    if (!images)
        return;
    const rapidjson::Value* checks = objectMember(*resource, "image_checks");
    auto& map = inGameImages();
    auto& checkMap = inGameImageChecks();
    for (const auto& m : images->GetObject()) {
        if (!m.value.IsString())
            continue;
        const std::string name(m.name.GetString(), m.name.GetStringLength());
        map[name] = std::string(m.value.GetString(), m.value.GetStringLength());
        checkMap.erase(name);
        const rapidjson::Value* check = checks ? objectMember(*checks, name.c_str()) : nullptr;
        if (!check)
            continue;
        auto size = check->FindMember("size");
        bool isSha = false;
        std::string sha = stringMember(*check, "sha256", &isSha);
        for (char& c : sha)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (size != check->MemberEnd() && size->value.IsInt64() && size->value.GetInt64() > 0 &&
            isSha && sha.size() == 64 &&
            sha.find_first_not_of("0123456789abcdef") == std::string::npos)
            checkMap[name] = ImageCheck{size->value.GetInt64(), sha};
    }
}

bool applyUrlConfig(const rapidjson::Document& doc, RunServices* run) {
    bool ok = false;
    if (const rapidjson::Value* urls = objectMember(doc, "urls")) {
        loadList(*urls, "tarn", portalUrls());
        loadList(*urls, "cdn", cdnUrls());
        // Judges the list as it stands after loading, so a "urls" object without "tarn" still
        // succeeds if portal addresses were already present.
        ok = !portalUrls().all().empty();
    }
    // The remaining parts are applied even when "urls" is missing; they do not affect the verdict.
    applyRum(doc, run);
    applyImages(doc);
    UpdateJSONs::instance().loadDocument(doc);
    return ok;
}

// Every failed test falls back to the default document. The checks run from basic to specific, so
// acceptCached is called only for a copy with the current scheme and a sufficient stamp.
bool selectAndApply(const std::wstring& path, const rapidjson::Document& defaultDoc,
                    const CachedCopyCheck& acceptCached, RunServices* run) {
    if (path.empty())
        return applyUrlConfig(defaultDoc, run);
    std::string text = readMaybeScrambled(path.c_str());
    rapidjson::Document cached;
    parseJson(cached, text.c_str(), text.size());
    if (text.empty() || cached.HasParseError() || !cached.IsObject())
        return applyUrlConfig(defaultDoc, run);
    bool isCurrentScheme = false;
    std::string scheme = stringMember(cached, "scheme_version", &isCurrentScheme);
    if (!isCurrentScheme || scheme != kSchemeVersion)
        return applyUrlConfig(defaultDoc, run);
    std::int64_t stamp = timeStamp(cached);
    // An equal stamp lets the cached copy win: with a default of 100, a cached 100 is used and 99
    // is not. Zero is refused even if the default's stamp is 0 as well.
    if (stamp == 0 || stamp < timeStamp(defaultDoc))
        return applyUrlConfig(defaultDoc, run);
    // The callback gets the unscrambled text, not the bytes as stored in the file.
    if (acceptCached && !acceptCached(path, text))
        return applyUrlConfig(defaultDoc, run);
    return applyUrlConfig(cached, run);
}

bool loadUrlConfig(const std::string& defaultText, const CachedCopyCheck& acceptCached,
                   RunServices* run) {
    Config::instance();
    rapidjson::Document defaultDoc;
    parseJson(defaultDoc, defaultText.c_str(), defaultText.size());
    // A null document has no members and a time stamp of 0, so any cached copy with a positive
    // stamp passes the age test. If that copy is rejected too, applying the null document returns
    // false.
    if (defaultDoc.HasParseError())
        defaultDoc.SetNull();  // an unreadable default supplies nothing
    return selectAndApply(inConfigDir(kUrlConfigFileName), defaultDoc, acceptCached, run);
}

}  // namespace URLConfig
}  // namespace Launcher
