// The demonstration's app loader ("ROviv.exe"): records what the launcher handed it (its
// arguments, the environment variables of the hand-off, the content its descriptor names)
// together with the installed versions and the moment it started, as one JSON document, and
// exits. It stands for the client, so it uses nothing of the launcher and starts quickly
// (the benchmarks measure up to its start).
//
// The record goes to the file named by DEMO_APP_LOADER_RECORD, else to
// "app_loader_record.json" beside the program. Collector keys are masked in it. On Windows it
// also keeps the command line as the process received it, before the runtime split it into
// arguments (the split drops the quotes the launcher writes around each value).
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#undef GetObject  // the A/W macro would rename RapidJSON's member function
#endif

namespace {

namespace fs = std::filesystem;

constexpr const char kRecordVariable[] = "DEMO_APP_LOADER_RECORD";
constexpr const char kRumConfigVariable[] = "CV_RUM_CONFIG_JSON";
constexpr const char kMasked[] = "********";
constexpr std::uintmax_t kMaxSmallFileBytes = 64 * 1024;
// Environment entries worth recording: the hand-off's and the loader-launch marker.
constexpr const char* kRecordedPrefixes[] = {"CV_", "CF_"};

std::string smallFile(const fs::path& path) {
    std::error_code ec;
    if (fs::file_size(path, ec) > kMaxSmallFileBytes || ec)
        return std::string();
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// The text of the descriptor's first content element ("" when there is none).
std::string descriptorContent(const fs::path& loaderDir) {
    const std::string xml = smallFile(loaderDir / "META-INF/AIR/application.xml");
    const auto open = xml.find("<content>");
    const auto close = xml.find("</content>");
    if (open == std::string::npos || close == std::string::npos || close < open + 9)
        return std::string();
    return xml.substr(open + 9, close - open - 9);
}

void maskKeys(rapidjson::Value& v, rapidjson::Document::AllocatorType& a) {
    if (v.IsObject()) {
        for (auto& m : v.GetObject()) {
            if (m.value.IsString() && std::string(m.name.GetString()) == "key")
                m.value.SetString(kMasked, a);
            else
                maskKeys(m.value, a);
        }
    } else if (v.IsArray()) {
        for (auto& e : v.GetArray())
            maskKeys(e, a);
    }
}

// The telemetry settings with every "key" member masked; all of it when it does not parse.
std::string maskedRumConfig(const std::string& json) {
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    if (doc.HasParseError())
        return kMasked;
    maskKeys(doc, doc.GetAllocator());
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    doc.Accept(writer);
    return out.GetString();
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
            value = maskedRumConfig(value);
        out[name] = value;
    }
    return out;
}

#ifdef _WIN32
std::string commandLine() {
    const wchar_t* line = GetCommandLineW();
    const int wideLength = static_cast<int>(std::wcslen(line));
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, line, wideLength, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, line, wideLength, out.data(), bytes, nullptr, nullptr);
    return out;
}
#endif

// Whole-file replace: whoever waits for the record never reads half of it.
bool writeWhole(const fs::path& path, const std::string& text) {
    const fs::path temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            return false;
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv, char** envp) {
    // When the launcher's hand-off arrived: what the benchmarks measure up to.
    const auto started = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    std::error_code ec;
    const fs::path program = fs::absolute(argc > 0 ? argv[0] : "ROviv.exe", ec);
    const fs::path ownDir = program.parent_path();

    rapidjson::Document doc(rapidjson::kObjectType);
    auto& a = doc.GetAllocator();
    auto text = [&](const std::string& s) { return rapidjson::Value(s.c_str(), a); };
    doc.AddMember("started_at_unix_ns", rapidjson::Value(static_cast<std::int64_t>(started)), a);
    doc.AddMember("program", text(program.string()), a);
    rapidjson::Value args(rapidjson::kArrayType);
    for (int i = 1; i < argc; ++i)
        args.PushBack(text(argv[i]), a);
    doc.AddMember("arguments", args, a);
#ifdef _WIN32
    doc.AddMember("command_line", text(commandLine()), a);
#endif
    rapidjson::Value env(rapidjson::kObjectType);
    const auto environment = handOffEnvironment(envp);
    for (const auto& [name, value] : environment)
        env.AddMember(text(name), text(value), a);
    doc.AddMember("environment", env, a);

    doc.AddMember("app_loader_version", text(smallFile(ownDir / "version.txt")), a);
    auto launcherPath = environment.find("CV_ENV_LAUNCHER_PATH");
    const std::string gameVersion =
        launcherPath == environment.end()
            ? std::string()
            : smallFile(fs::path(launcherPath->second) / "Game" / "version.txt");
    doc.AddMember("app_game_version", text(gameVersion), a);
    doc.AddMember("descriptor_content", text(descriptorContent(ownDir)), a);

    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    doc.Accept(writer);
    const std::string record = std::string(buffer.GetString(), buffer.GetSize()) + "\n";

    const char* target = std::getenv(kRecordVariable);
    const fs::path path = target && *target ? fs::path(target) : ownDir / "app_loader_record.json";
    if (!writeWhole(path, record)) {
        std::fprintf(stderr, "ROviv.exe: cannot write %s\n", path.string().c_str());
        return 1;
    }
    return 0;
}
