#pragma once
// The URL configuration: the portal and CDN lists, the manifest paths, the telemetry
// endpoint and the brand images, loaded at start from the cached copy or the embedded
// default and replaced by a fresher download during the run.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <rapidjson/document.h>

#include "config/fallbacks.h"
#include "config/json_mapper.h"
#include "core/update_kind.h"
#include "util/singleton.h"

namespace Launcher {

// The manifest paths of the three components, expanded after every load.
class UpdateJSONs : public CJsonMapper, public _Util::TSingletone<UpdateJSONs> {
public:
    UpdateJSONs();
    ~UpdateJSONs() override;
    // The base apply, then placeholder expansion of every component's path.
    RESULT_CODE apply(const MemberGetter& getter) override;
    // The manifest path of a component, under the key of its name; "" for a kind without a
    // component.
    const std::string& pathFor(UPDATE kind) const;
    // The same, to set (a kind without a component has a path of its own that nothing reads).
    std::string& path(UPDATE kind);

private:
    // Binds the path of every component that has none yet.
    void bindPaths();

    std::map<std::string, std::string> paths_;  // by component name
};

// Brand image file name -> path template (not expanded), sorted by name.
std::map<std::string, std::string>& inGameImages();

// What the publisher says a brand image is: its size and SHA-256, from
// "in_game_resource"."image_checks" of the document that names the image.
struct ImageCheck {
    std::int64_t size = 0;
    std::string sha256;  // lower-case hexadecimal
};
// Brand image file name -> its check; images without one are absent.
std::map<std::string, ImageCheck>& inGameImageChecks();

namespace URLConfig {

// The file name of the cached and the default document.
inline constexpr const wchar_t kUrlConfigFileName[] = L"url_config.json";

// A further condition on the cached copy at `path` whose text is `text` (its signature, when
// the build requires one): false keeps the copy out. An empty check accepts every copy.
using CachedCopyCheck = std::function<bool(const std::wstring& path, const std::string& text)>;

// The start-up load: the cached copy in configDir when it is usable and at least as new as
// `defaultText` (and passes `acceptCached`), else the default. False when no usable portal
// list results. The "rum" object goes into the child environment of `run` (null: nowhere), as
// for every function here that takes a run.
bool loadUrlConfig(const std::string& defaultText, const CachedCopyCheck& acceptCached = {},
                   RunServices* run = nullptr);
// Applies the document at `path` (scrambled or plain) when it has the current scheme, a time
// stamp not older than the default's and passes `acceptCached`, else `defaultDoc`; returns
// applyUrlConfig's verdict.
bool selectAndApply(const std::wstring& path, const rapidjson::Document& defaultDoc,
                    const CachedCopyCheck& acceptCached = {}, RunServices* run = nullptr);
// The root "time_stamp" as a number: digits of a string (after white space) or an integer;
// 0 for anything else. Values beyond the signed 64-bit range saturate.
std::int64_t timeStamp(const rapidjson::Value& doc);
// Lists, telemetry settings, images and manifest paths; true when the portal list is
// non-empty after a document with a "urls" object.
bool applyUrlConfig(const rapidjson::Document& doc, RunServices* run);
// Replaces `list` with the string or the non-empty array `urls[name]`; otherwise unchanged.
void loadList(const rapidjson::Value& urls, const char* name, URLs& list);
// Takes "rum"."url" and "rum"."key"; on a change counts a new generation, sets isEnable and
// exports the whole "rum" object as "CV_RUM_CONFIG_JSON" for the app loader.
void applyRum(const rapidjson::Value& doc, RunServices* run);
// Adds or overwrites the string entries of "in_game_resource"."images", each with its entry
// of "in_game_resource"."image_checks" ({"size": bytes, "sha256": hex}) when that is well
// formed; an image the document names without one loses the check it had.
void applyImages(const rapidjson::Value& doc);

}  // namespace URLConfig
}  // namespace Launcher
