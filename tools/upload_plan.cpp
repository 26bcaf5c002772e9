#include "tools/upload_plan.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <tuple>

#include "net/release_signature.h"
#include "tools/release_publisher.h"

namespace tools {
namespace fs = std::filesystem;

namespace {

constexpr long kImmutableAtLeastSeconds = 24L * 60 * 60;
constexpr long kRevalidatedAtMostSeconds = 5L * 60;

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The value of "max-age=N" in a Cache-Control value; -1 without one.
long maxAge(const std::string& value) {
    const std::size_t at = value.find("max-age=");
    if (at == std::string::npos)
        return -1;
    return std::strtol(value.c_str() + at + 8, nullptr, 10);
}

// Upload rank of a document kind; a signature takes its document's.
int rank(ReleaseFileKind kind, const std::string& path) {
    switch (kind) {
        case ReleaseFileKind::package:
            return 0;
        case ReleaseFileKind::image:
            return 1;
        case ReleaseFileKind::manifest:
            return 2;
        case ReleaseFileKind::portal:
            // The URL configuration names everything else: it goes last.
            return path == publishedUrlConfigPath(fs::path()).generic_string() ? 4 : 3;
        case ReleaseFileKind::signature:
            break;
    }
    const std::string document = path.substr(0, path.size() - 4);
    return rank(releaseFileKind(document), document);
}

}  // namespace

const char* cacheControlFor(ReleaseFileKind kind) {
    return kind == ReleaseFileKind::package ? "public, max-age=31536000, immutable" : "no-cache";
}

bool cacheControlFits(ReleaseFileKind kind, const std::string& cacheControl) {
    const std::string value = lower(cacheControl);
    const long age = maxAge(value);
    if (kind == ReleaseFileKind::package)
        return value.find("no-cache") == std::string::npos &&
               value.find("no-store") == std::string::npos &&
               (value.find("immutable") != std::string::npos || age >= kImmutableAtLeastSeconds);
    return value.find("no-cache") != std::string::npos ||
           value.find("no-store") != std::string::npos ||
           (age >= 0 && age <= kRevalidatedAtMostSeconds);
}

ReleaseFileKind releaseFileKind(const std::string& path) {
    if (endsWith(path, Launcher::kSignatureSuffix))
        return ReleaseFileKind::signature;
    if (path.rfind(std::string(kPortalRootName) + "/", 0) == 0)
        return ReleaseFileKind::portal;
    const std::string name = lower(path);
    // A full package's file index is part of the package: named by the manifest, never
    // changed.
    if (endsWith(name, ".zip") || endsWith(name, ".rtp") || endsWith(name, kFileIndexSuffix))
        return ReleaseFileKind::package;
    if (endsWith(name, ".json"))
        return ReleaseFileKind::manifest;
    return ReleaseFileKind::image;
}

bool uploadPlan(const fs::path& releaseTree, std::vector<UploadItem>& out, std::string& error) {
    out.clear();
    std::error_code ec;
    if (!fs::is_directory(releaseTree, ec)) {
        error = "no release tree at " + releaseTree.string();
        return false;
    }
    // (rank, document, is-signature) orders a signature right after its document.
    std::map<std::tuple<int, std::string, bool>, UploadItem> ordered;
    for (auto it = fs::recursive_directory_iterator(releaseTree, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The publisher's staging folders and temporary files are not part of the release.
        if (!name.empty() && name[0] == '.') {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file())
            continue;
        const std::string rel = it->path().lexically_relative(releaseTree).generic_string();
        const ReleaseFileKind kind = releaseFileKind(rel);
        const bool signature = kind == ReleaseFileKind::signature;
        const std::string document = signature ? rel.substr(0, rel.size() - 4) : rel;
        ordered.emplace(std::make_tuple(rank(kind, rel), document, signature),
                        UploadItem{rel, kind, cacheControlFor(kind)});
    }
    if (ec) {
        error = "cannot list " + releaseTree.string() + ": " + ec.message();
        return false;
    }
    for (auto& [key, item] : ordered)
        out.push_back(item);
    return true;
}

}  // namespace tools
