#include "driver/app_environment.h"

#include <cstring>
#include <cwchar>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "config/config.h"
#include "config/json_parse.h"
#include "config/placeholders.h"
#include "config/storage_layout.h"
#include "core/build_info.h"
#include "core/log.h"
#include "core/strings.h"
#include "telemetry/identity.h"

namespace Launcher {
namespace {

constexpr const wchar_t kRumConfigVariable[] = L"CV_RUM_CONFIG_JSON";

struct ArgumentRow {
    const wchar_t* variable;
    const char* name;  // the argument is name="value"
    const std::string Config::*value;
};

// In this order; every row sets or removes its variable.
constexpr ArgumentRow kArgumentRows[] = {
    {L"CV_ENV_env", "env", &Config::environment},
    {L"CV_ENV_brand", "brand", &Config::brandId},
    {L"CV_ENV_clientId", "clientId", &Config::clientId},
    {L"CV_ENV_lang", "lang", &Config::language},
    {L"CV_ENV_tags", "tags", &Config::tag},
    {L"CV_ENV_brandName", "brandName", &Config::name},
    {L"CV_ENV_siteId", "siteId", &Config::siteId},
    {L"CV_ENV_pathId", "pathId", &Config::pathId},
    {L"CV_ENV_arch", "arch", &Config::arch},
};

void maskKeys(rapidjson::Value& value, rapidjson::Document::AllocatorType& allocator) {
    if (value.IsObject()) {
        for (auto& m : value.GetObject()) {
            if (m.value.IsString() && std::strcmp(m.name.GetString(), "key") == 0)
                m.value.SetString(kMaskedKeyText, allocator);
            else
                maskKeys(m.value, allocator);
        }
    } else if (value.IsArray()) {
        for (auto& v : value.GetArray())
            maskKeys(v, allocator);
    }
}

}  // namespace

std::string maskCollectorKeys(const std::string& json) {
    rapidjson::Document doc;
    parseJson(doc, json.c_str(), json.size());
    if (doc.HasParseError())
        return kMaskedKeyText;
    maskKeys(doc, doc.GetAllocator());
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    doc.Accept(writer);
    return std::string(out.GetString(), out.GetSize());
}

void setEnv(const wchar_t* name, const wchar_t* value) {
    std::string shown = toUtf8(value);
    if (name && std::wcscmp(name, kRumConfigVariable) == 0 && !shown.empty())
        shown = maskCollectorKeys(shown);
    logMessage("runApp ENV %s=%s", toUtf8(name).c_str(), shown.c_str());
    setProcessEnv(name, value);
}

RESULT_CODE runAppWithEnvironment(MainProcess& driver) {
    const Config& config = Config::instance();
    MainProcess::Args args;
    for (const ArgumentRow& row : kArgumentRows) {
        const std::string& value = config.*row.value;
        if (!value.empty())
            args.push_back(fromUtf8(std::string(row.name) + "=\"" + value + "\""));
        setEnv(row.variable, fromUtf8(value).c_str());
    }
    std::wstring joined;
    for (const std::wstring& arg : args) {
        if (!joined.empty())
            joined += L' ';
        joined += arg;
    }
    logMessage("runApp %s", toUtf8(joined).c_str());

    setEnv(L"CV_RUM_UUID", fromUtf8(identity().uuid).c_str());
    setEnv(L"CV_RUM_PUID", fromUtf8(identity().puid).c_str());
    setEnv(L"CV_ENV_LAUNCHER_PATH", launcherDir());
    setEnv(L"CV_ENV_LAUNCHER_VERSION", fromUtf8(kBuildVersion).c_str());
    for (const auto& [name, value] : driver.childEnv())
        setEnv(name.c_str(), value.c_str());
    return driver.runAppLoader(args);
}

}  // namespace Launcher
