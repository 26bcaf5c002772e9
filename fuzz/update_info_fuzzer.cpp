// Remote update manifests of every component kind.
#include <string>

#include "fuzz/fuzz_support.h"
#include "update/update_info.h"

namespace {

using Launcher::CUpdateINFO;

// The top-level domain .invalid is reserved and never resolves, so this address can only serve as
// text.
constexpr const char kUrl[] = "https://cdn.invalid/launcher/manifest.json";
constexpr const char kBasePath[] = "components/current";

// Only A to Z are folded, by adding 32 ('L' 76 becomes 'l' 108), so the result does not depend on
// the locale and bytes outside ASCII must match exactly.
bool sameIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

void checkItem(const CUpdateINFO::Item& item) {
    fuzzsupport::require(item.size >= 0, "an item has a negative size");
    fuzzsupport::require(item.type == CUpdateINFO::kTypeRtp || item.type == CUpdateINFO::kTypeZip,
                         "an item has an unknown type");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzzsupport::require;
    fuzzsupport::setUpProcess();
    const std::string body = fuzzsupport::inputBytes(data, size);

    for (Launcher::UPDATE kind : {Launcher::launcher, Launcher::app_loader, Launcher::app_game}) {
        CUpdateINFO info;
        // The path is set before parsing so that any write to it by parseRemote shows up in the
        // comparison below, whether the document is accepted or not.
        info.currentPath = kBasePath;
        const Launcher::RESULT_CODE r = info.parseRemote(kind, body.c_str(), kUrl);
        require(info.currentPath == kBasePath, "parsing changed the manifest's own path");
        if (r == Launcher::SUCCESS) {
            require(sameIgnoringAsciiCase(info.name, Launcher::updateKindName(kind)),
                    "a manifest of another kind was accepted");
            // This must hold for every accepted manifest, whatever versions its from map lists.
            require(info.patchFrom("") == nullptr, "an empty installed version found a patch");
            checkItem(info.full);
            for (const auto& [version, item] : info.from)
                checkItem(item);
        }
        // The next document starts from nothing, whatever this one left.
        require(info.parseRemote(kind, "{}", kUrl) == Launcher::INVALID_FORMAT,
                "a manifest without \"update\" was accepted");
        // The same object is parsed twice on purpose: fields filled by an accepted manifest must
        // be gone once the second document is refused.
        require(info.full.url.empty() && info.from.empty() && info.version.empty(),
                "a rejected manifest kept parts of the one before");
        // Events are dropped after each kind, so those queued by one pass do not pile up over the
        // next.
        fuzzsupport::dropQueuedEvents();
    }
    return 0;
}
