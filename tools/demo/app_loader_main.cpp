// The demonstration's app loader ("ROviv.exe"): records what the launcher handed it (its
// arguments, the environment variables of the hand-off, the content its descriptor names)
// together with the installed versions, as one JSON document, and exits.
//
// The record goes to the file named by DEMO_APP_LOADER_RECORD, else to
// "app_loader_record.json" beside the program. Collector keys are masked in it.
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cstdio>
#include <map>
#include <string>

#include "config/file_io.h"
#include "config/storage_layout.h"
#include "core/driver/app_environment.h"
#include "core/strings.h"
#include "platform/env.h"

namespace {

constexpr const char kRecordVariable[] = "DEMO_APP_LOADER_RECORD";
constexpr const char kRumConfigVariable[] = "CV_RUM_CONFIG_JSON";
constexpr std::size_t kMaxSmallFileBytes = 64 * 1024;
// Environment entries worth recording: the hand-off's and the loader-launch marker.
constexpr const char* kRecordedPrefixes[] = {"CV_", "CF_"};

std::string smallFile(const std::wstring& path) {
    std::string text;
    Launcher::readFileText(path.c_str(), kMaxSmallFileBytes, text);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The text of the descriptor's first content element ("" when there is none).
std::string descriptorContent(const std::wstring& loaderDir) {
    const std::string xml = smallFile(loaderDir + L"META-INF/AIR/application.xml");
    const auto open = xml.find("<content>");
    const auto close = xml.find("</content>");
    if (open == std::string::npos || close == std::string::npos || close < open + 9)
        return std::string();
    return xml.substr(open + 9, close - open - 9);
}

std::map<std::string, std::string> handOffEnvironment(char** envp) {
    std::map<std::string, std::string> out;
    for (char** e = envp; e && *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string name = entry.substr(0, eq);
        bool wanted = false;
        for (const char* prefix : kRecordedPrefixes)
            wanted = wanted || name.rfind(prefix, 0) == 0;
        if (!wanted)
            continue;
        std::string value = entry.substr(eq + 1);
        if (name == kRumConfigVariable)
            value = Launcher::maskCollectorKeys(value);
        out[name] = value;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv, char** envp) {
    const std::wstring ownDir = Launcher::launcherDir();
    rapidjson::Document doc(rapidjson::kObjectType);
    auto& a = doc.GetAllocator();
    auto text = [&](const std::string& s) { return rapidjson::Value(s.c_str(), a); };

    doc.AddMember("program", text(Launcher::toUtf8(Launcher::exePath())), a);
    rapidjson::Value args(rapidjson::kArrayType);
    for (int i = 1; i < argc; ++i)
        args.PushBack(text(argv[i]), a);
    doc.AddMember("arguments", args, a);
    rapidjson::Value env(rapidjson::kObjectType);
    const auto environment = handOffEnvironment(envp);
    for (const auto& [name, value] : environment)
        env.AddMember(text(name), text(value), a);
    doc.AddMember("environment", env, a);

    doc.AddMember("app_loader_version", text(smallFile(ownDir + L"version.txt")), a);
    auto launcherPath = environment.find("CV_ENV_LAUNCHER_PATH");
    const std::wstring gameDir =
        Launcher::fromUtf8(launcherPath == environment.end() ? std::string()
                                                             : launcherPath->second) +
        L"Game/";
    doc.AddMember("app_game_version", text(smallFile(gameDir + L"version.txt")), a);
    doc.AddMember("descriptor_content", text(descriptorContent(ownDir)), a);

    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    doc.Accept(writer);
    std::string record(buffer.GetString(), buffer.GetSize());
    record += "\n";

    const auto target = platform::getEnv(kRecordVariable);
    const std::wstring path = target && !target->empty() ? Launcher::fromUtf8(*target)
                                                         : ownDir + L"app_loader_record.json";
    // Whole-file replace: whoever waits for the record never reads half of it.
    if (!Launcher::writeFileBytes(record.data(), record.size(), path.c_str())) {
        std::fprintf(stderr, "ROviv.exe: cannot write %s\n", Launcher::toUtf8(path).c_str());
        return 1;
    }
    return 0;
}
