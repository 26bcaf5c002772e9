// The URL configuration: a document applied, its time stamp, and the choice between a cached
// file (plain or scrambled) and the embedded default.
#include <rapidjson/document.h>

#include <map>
#include <string>
#include <vector>

#include "config/resources.h"
#include "config/scrambled.h"
#include "config/url_config.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace URLConfig = Launcher::URLConfig;

// Parsed once, on the first call, and kept until the process ends, so callers may hold the
// reference. A default that does not parse stops the run at once.
const rapidjson::Document& defaultDocument() {
    static const rapidjson::Document doc = [] {
        rapidjson::Document d;
        const std::string text = Launcher::loadResourceText(Launcher::kUrlConfigResource);
        d.Parse(text.c_str(), text.size());
        fuzzsupport::require(!d.HasParseError(), "the embedded URL configuration does not parse");
        return d;
    }();
    return doc;
}

// Every run starts from the default, so state of one input never reaches the next.
void resetToDefault() {
    // The images are a global map, emptied before the default is applied so that entries from an
    // earlier input cannot linger.
    Launcher::inGameImages().clear();
    fuzzsupport::require(URLConfig::applyUrlConfig(defaultDocument(), nullptr),
                         "the embedded URL configuration has no portal list");
}

// What a choice leaves behind, held as copies because the next reset changes the globals. Equality
// covers every member, including the order of the URL lists.
struct Outcome {
    bool verdict;
    std::vector<std::string> portals, cdns;
    std::map<std::string, std::string> images;
    bool operator==(const Outcome&) const = default;
};

// Resets the globals, writes the bytes as the cached file and records what selectAndApply makes of
// them. Starting both calls from the same state is what makes their outcomes comparable.
Outcome chooseFrom(const std::filesystem::path& file, const std::string& bytes) {
    resetToDefault();
    fuzzsupport::writeBytes(file, bytes);
    Outcome o;
    o.verdict = URLConfig::selectAndApply(file.wstring(), defaultDocument());
    o.portals = URLConfig::portalUrls().all();
    o.cdns = URLConfig::cdnUrls().all();
    o.images = Launcher::inGameImages();
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzzsupport::require;
    fuzzsupport::setUpProcess();
    const std::string text = fuzzsupport::inputBytes(data, size);

    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    if (!doc.HasParseError()) {
        const std::int64_t stamp = URLConfig::timeStamp(doc);
        // RapidJSON allows HasMember only on an object, so the root's type is tested first. A
        // stamp that is not a string is left unchecked.
        if (doc.IsObject() && doc.HasMember("time_stamp") && doc["time_stamp"].IsString())
            require(stamp >= 0, "a time stamp of digits is negative");
        resetToDefault();
        if (URLConfig::applyUrlConfig(doc, nullptr))
            require(!URLConfig::portalUrls().all().empty(), "accepted without a portal list");
    }

    // The cached file: the same document read plain and scrambled gives the same choice.
    const std::filesystem::path file = fuzzsupport::scratchDir() / "url_config.json";
    const Outcome plain = chooseFrom(file, text);
    require(!plain.verdict || !plain.portals.empty(), "a choice without a portal list");
    // Text that already starts with the two scramble marker bytes is not plain when read directly,
    // so comparing it with its scrambled copy would prove nothing. A single marker byte is too
    // short to count and is still compared.
    const bool looksScrambled =
        text.size() >= 2 && static_cast<unsigned char>(text[0]) == Launcher::kScrambleByte &&
        static_cast<unsigned char>(text[1]) == Launcher::kScrambleFormatVersion;
    if (!looksScrambled)
        require(chooseFrom(file, Launcher::scrambleText(text)) == plain,
                "the scrambled copy of a document is chosen differently");
    fuzzsupport::dropQueuedEvents();
    return 0;
}
