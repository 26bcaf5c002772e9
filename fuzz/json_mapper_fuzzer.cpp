// JSON documents: members bound to (section, key) places, loaded from arbitrary text.
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "config/json_mapper.h"
#include "fuzz/fuzz_support.h"

namespace {

using Launcher::CJsonMapper;

// Starting value of each member, so that a member left alone by a load can be told from one that
// was set.
constexpr const char kKept[] = "kept";

struct Place {
    const char* section;
    const char* key;
};
// The places of Mapped's members in order; "tag" keeps its first binding.
constexpr Place kPlaces[] = {
    {"update", "name"}, {"update", "version"}, {"config", "language"}, {"config", "tag"}};

struct Mapped : CJsonMapper {
    std::string name = kKept, version = kKept, language = kKept, tag = kKept;
    Mapped() {
        bind(&name, "update", "name");
        bind(&version, "update", "version");
        bind(&language, "config", "language");
        bind(&tag, "config", "tag");
        // A second place for a member already bound: the checks read only config/tag, so with just
        // update/tag in the document, tag must stay "kept".
        bind(&tag, "update", "tag");
    }
    // Must keep the order of kPlaces, since the checks pair both by index.
    std::vector<std::string> values() const { return {name, version, language, tag}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzzsupport::require;
    fuzzsupport::setUpProcess();
    const std::string text = fuzzsupport::inputBytes(data, size);

    Mapped mapped;
    if (mapped.loadString(text.c_str()) != Launcher::SUCCESS) {
        require(mapped.values() == Mapped().values(), "a rejected document changed a member");
        return 0;
    }
    rapidjson::Document doc;
    // Parses the same c_str() as the mapper did, so both stop at the first NUL of the input.
    doc.Parse(text.c_str());
    const std::vector<std::string> values = mapped.values();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string expected = CJsonMapper::stringAt(doc, kPlaces[i].section, kPlaces[i].key);
        // An empty string in the document counts as absent: {"update":{"name":""}} must leave name
        // at "kept".
        require(values[i] == (expected.empty() ? std::string(kKept) : expected),
                "a member is neither the document's text nor its old value");
    }

    // What save writes, a fresh mapper reads back unchanged.
    const std::wstring file = (fuzzsupport::scratchDir() / "mapper.json").wstring();
    require(mapped.save(file.c_str()) == Launcher::SUCCESS, "save failed");
    Mapped back;
    // Without this, a member still holding "kept" in both objects would match even if save had
    // left it out.
    back.clear();
    require(back.loadFile(file.c_str()) == Launcher::SUCCESS, "a saved document does not load");
    require(back.values() == values, "a saved document reads back different members");
    return 0;
}
