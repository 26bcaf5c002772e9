// Publishing one version of a component: full package, patches from earlier versions and the
// manifest, staged beside the manifest and made visible by writing the manifest last.
#include "tools/release_publisher.h"
#include "config/storage_layout.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <set>

#include "apply/file_io.h"
#include "apply/unzip.h"
#include "config/config.h"
#include "core/strings.h"
#include "platform/executable.h"
#include "platform/path.h"
#include "update/checksum.h"
#include "update/version_info.h"

namespace tools {
namespace fs = std::filesystem;

namespace {

// The file in an app loader's source folder that detectedLoaderArch examines to tell 32-bit from
// 64-bit.
constexpr const char kAppLoaderFile[] = "ROviv.exe";
// The item paths of a manifest: the version folder beside the manifest.
constexpr const char kItemPathTemplate[] = "{{currentPath}}/{{version}}";

// Earlier versions are found again by rebuilding this name, so changing the pattern would hide
// packages already published from earlierVersions and from the "already published" test.
std::string fullPackageName(Launcher::UPDATE kind, const std::string& version) {
    return std::string(Launcher::updateKindName(kind)) + "-" + version + ".zip";
}

// "app_game-1.0.2.zip" -> "app_game-1.0.2.files.json"
std::string indexName(const std::string& packageName) {
    // Cuts the four characters of ".zip", so the name must end in it, as those from
    // fullPackageName do.
    return packageName.substr(0, packageName.size() - 4) + kFileIndexSuffix;
}

// For example "app_game-1.0.1-to-1.0.2.rtp".
std::string patchName(Launcher::UPDATE kind, const std::string& from, const std::string& to) {
    return std::string(Launcher::updateKindName(kind)) + "-" + from + "-to-" + to + ".rtp";
}

std::string pathText(const fs::path& p) {
    // In C++20 u8string() yields char8_t, which does not convert to std::string, so the bytes are
    // copied. The result is UTF-8 whatever the system's narrow encoding is.
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
}

// Removes a staging folder on every way out unless told to keep it.
class StagingDir {
public:
    // Only records the path; creating the folder is left to the caller. The destructor removes it
    // with everything inside, whether or not this run made it.
    explicit StagingDir(fs::path path) : path_(std::move(path)) {}
    ~StagingDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // A copy would delete the same folder a second time, perhaps while the other object still uses
    // it.
    StagingDir(const StagingDir&) = delete;
    StagingDir& operator=(const StagingDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Versions in `manifestDir` that have a full package of `kind`, without `except`.
std::vector<std::string> earlierVersions(const fs::path& manifestDir, Launcher::UPDATE kind,
                                         const std::string& except,
                                         std::vector<std::string>& skipped) {
    // The set sorts versions as text, so "1.0.10" comes before "1.0.2"; the order decides only how
    // patches are listed. A manifest folder that does not exist yet sets ec and gives an empty
    // list, so a first release simply has no patches.
    std::set<std::string> found;
    std::error_code ec;
    for (auto it = fs::directory_iterator(manifestDir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (!it->is_directory(ec))
            continue;
        const std::string name = pathText(it->path().filename());
        // versionProblem returns a message for an unusable version and null for a good one, so
        // folders with other names are passed over without a word.
        if (name == except || versionProblem(name))
            continue;
        // A version folder without this kind's zip goes into skipped: there is no old tree to make
        // a patch from.
        if (fs::is_regular_file(it->path() / fullPackageName(kind, name), ec))
            found.insert(name);
        else
            skipped.push_back(name);
    }
    return {found.begin(), found.end()};
}

// Returns "" when the file gives no answer, and locateManifest then falls back to the configured
// architecture.
std::string detectedLoaderArch(const fs::path& sourceDir) {
    switch (platform::executableBits(widePath(sourceDir / kAppLoaderFile))) {
        case platform::ExecutableBits::bits32:
            return "x86";
        case platform::ExecutableBits::bits64:
            return "x64";
        case platform::ExecutableBits::unknown:
            break;
    }
    return std::string();
}

// Fills only size and sha256; the file name and fromVersion are the caller's to set.
bool describe(const fs::path& path, PublishedFile& out, std::string& error) {
    std::error_code ec;
    out.size = fs::file_size(path, ec);
    out.sha256 = Launcher::fileDigestHex(widePath(path), Launcher::DigestKind::sha256);
    if (ec || out.sha256.empty()) {
        error = "cannot read " + path.string();
        return false;
    }
    return true;
}

// Writes the package's file index into `dir` and describes it in report.fullIndex. An index
// larger than a launcher reads is left out: the component is then not checked, as with a
// manifest of before.
bool writeIndex(const Launcher::FileIndex& index, const fs::path& dir, ComponentReport& report,
                std::string& error) {
    const std::string text = Launcher::writeFileIndex(index);
    if (index.files.size() > Launcher::kMaxFileIndexEntries ||
        text.size() > Launcher::kMaxFileIndexBytes) {
        report.warnings.push_back("no file index: its " + std::to_string(index.files.size()) +
                                  " files (" + std::to_string(text.size()) +
                                  " bytes) are more than a launcher reads");
        // fullIndex.file stays empty here. That is the mark for "no index" which publishComponent
        // tests before moving files and addItem before naming one in the manifest.
        return true;
    }
    // Refused here rather than by every launcher that fetches it.
    Launcher::FileIndex parsed;
    // Parsed against report.full.size, so describe() must have filled report.full before this
    // function runs.
    const Launcher::RESULT_CODE r =
        Launcher::parseFileIndex(text.data(), text.size(), report.full.size, parsed);
    if (r != Launcher::SUCCESS) {
        error = std::string("the file index does not read back: ") + Launcher::ResultCodeName(r);
        return false;
    }
    PublishedFile& out = report.fullIndex;
    out.file = indexName(report.full.file);
    out.size = text.size();
    // Hashes the text in memory, the same bytes that are then written, so the file need not be
    // read back.
    Launcher::CDigest digest(Launcher::DigestKind::sha256);
    digest.update(text.data(), text.size());
    out.sha256 = digest.hex();
    if (out.sha256.empty() ||
        !Launcher::writeFileBytes(text.data(), text.size(), widePath(dir / out.file).c_str())) {
        error = "cannot write " + (dir / out.file).string();
        return false;
    }
    return true;
}

// The old version's tree, unpacked by the launcher's own extraction, so the patch is made
// against exactly what an installation of that version holds.
bool unpackVersion(const fs::path& zip, const fs::path& dir, std::string& error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::wstring target = widePath(dir);
    // The target is handed over with a trailing separator, added only when widePath has not left
    // one.
    if (target.empty() || target.back() != platform::kPathSeparator)
        target += platform::kPathSeparator;
    const Launcher::RESULT_CODE r = Launcher::unzipPackage(widePath(zip).c_str(), target.c_str(),
                                                           Launcher::launcherDir(), nullptr);
    if (r != Launcher::SUCCESS) {
        error = "cannot unpack " + zip.string() + ": " + Launcher::ResultCodeName(r);
        return false;
    }
    return true;
}

// Every string is copied into the document's allocator, so the value stays good after the
// PublishedFile is gone.
rapidjson::Value itemOf(const PublishedFile& file, rapidjson::Document::AllocatorType& a) {
    rapidjson::Value item(rapidjson::kObjectType);
    item.AddMember("file", rapidjson::Value(file.file.c_str(), a), a);
    item.AddMember("size", rapidjson::Value(static_cast<std::uint64_t>(file.size)), a);
    item.AddMember("checksum", rapidjson::Value(file.sha256.c_str(), a), a);
    return item;
}

// A downloadable item; `index`, when it names a file, is the package's file index.
void addItem(rapidjson::Value& parent, const char* name, const PublishedFile& file,
             const char* type, rapidjson::Document::AllocatorType& a,
             const PublishedFile* index = nullptr) {
    rapidjson::Value item = itemOf(file, a);
    item.AddMember("type", rapidjson::Value(type, a), a);
    if (index && !index->file.empty())
        item.AddMember("index", itemOf(*index, a), a);
    // AddMember moves: item is null afterwards, so the type and index members must be added before
    // this line.
    parent.AddMember(rapidjson::Value(name, a), item, a);
}

// Gives {"update": {name, version, arch, path, "full": {...}, "from": {"1.0.1": {...}}}}. "full"
// holds the package, with its index when there is one; "from" is keyed by the old version and is
// present even when there are no patches.
std::string manifestText(Launcher::UPDATE kind, const std::string& version, const std::string& arch,
                         const ComponentReport& report) {
    rapidjson::Document doc(rapidjson::kObjectType);
    auto& a = doc.GetAllocator();
    rapidjson::Value update(rapidjson::kObjectType);
    update.AddMember("name", rapidjson::Value(Launcher::updateKindName(kind), a), a);
    update.AddMember("version", rapidjson::Value(version.c_str(), a), a);
    update.AddMember("arch", rapidjson::Value(arch.c_str(), a), a);
    // Written as a template and not expanded here, so each item needs only its bare file name.
    update.AddMember("path", rapidjson::Value(kItemPathTemplate, a), a);
    addItem(update, "full", report.full, "zip", a, &report.fullIndex);
    rapidjson::Value from(rapidjson::kObjectType);
    for (const PublishedFile& patch : report.patches)
        addItem(from, patch.fromVersion.c_str(), patch, "rtp", a);
    // from is emptied by this move, so all patches have to be in it already.
    update.AddMember("from", from, a);
    doc.AddMember("update", update, a);
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    doc.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

// Where the manifest of `release.kind` goes, with the architecture the path and the manifest
// name; expands the templates of the URL configuration the tree publishes.
bool locateManifest(const PublisherSources& sources, const ComponentRelease& release,
                    ComponentReport& report, std::string& error) {
    // Changes the shared configuration, and the change stays after the call. It has to happen
    // before filePathFor, which expands the manifest path from it.
    Launcher::Config& config = Launcher::Config::instance();
    if (release.kind == Launcher::app_loader) {
        std::string arch = release.arch;
        // The architecture given wins, then the one read from the executable, then the configured
        // one. With none given and a 64-bit loader the result is "x64".
        if (arch.empty())
            arch = detectedLoaderArch(release.sourceDir);
        if (arch.empty())
            arch = config.appLoaderArch;
        config.appLoaderArch = arch;
        report.arch = arch;
    } else {
        if (!release.arch.empty())
            config.arch = release.arch;
        report.arch = config.arch;
    }
    const std::string text = urlConfigText(sources, release.releaseTree, error);
    if (text.empty())
        return false;
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    const char* kindName = Launcher::updateKindName(release.kind);
    auto updates = doc.FindMember("updates");
    // The order matters: operator[] on a missing member is an assertion failure in RapidJSON, so
    // HasMember is asked first.
    if (updates == doc.MemberEnd() || !updates->value.IsObject() ||
        !updates->value.HasMember(kindName) || !updates->value[kindName].IsString()) {
        error = std::string("the URL configuration names no manifest path for ") + kindName;
        return false;
    }
    // Yields two forms of one place: the file to write under the CDN root, and the URL path, which
    // is what the signature is made for.
    auto path = filePathFor(release.releaseTree / kCdnRootName,
                            updates->value[kindName].GetString(), &report.manifestUrlPath);
    if (!path) {
        error = std::string("the manifest path of ") + kindName +
                " is not usable: " + updates->value[kindName].GetString();
        return false;
    }
    report.manifest = *path;
    return true;
}

}  // namespace

// Works in three stages: check the request and find the manifest's place, build everything in a
// staging folder, then move the files into the version folder and write the manifest. Until the
// move, a failure leaves the published files as they were, and the staging folder is removed on
// return.
bool publishComponent(const PublisherSources& sources, const ComponentRelease& given,
                      ComponentReport& report, std::string& error) {
    report = ComponentReport();
    // A working copy, because the caller's paths are made absolute here and given is const.
    ComponentRelease release = given;
    std::error_code ec;
    release.sourceDir = fs::absolute(release.sourceDir, ec);
    release.releaseTree = fs::absolute(release.releaseTree, ec);
    if (release.kind != Launcher::launcher && release.kind != Launcher::app_loader &&
        release.kind != Launcher::app_game) {
        error = "unknown component kind";
        return false;
    }
    if (const char* problem = versionProblem(release.version)) {
        error = problem;
        return false;
    }
    if (!fs::is_directory(release.sourceDir, ec)) {
        error = "no component folder at " + release.sourceDir.string();
        return false;
    }
    // loadBrand comes first because locateManifest reads the configuration.
    if (!loadBrand(sources, error) || !locateManifest(sources, release, report, error))
        return false;

    const fs::path manifestDir = report.manifest.parent_path();
    const fs::path versionDir = manifestDir / release.version;
    report.full.file = fullPackageName(release.kind, release.version);
    // Tests for this kind's zip and not for the folder, so a version folder that exists without
    // that package does not block publishing.
    if (fs::exists(versionDir / report.full.file, ec)) {
        error = std::string(Launcher::updateKindName(release.kind)) + " " + release.version +
                " is already published in " + versionDir.string();
        return false;
    }
    const std::vector<std::string> earlier =
        release.patches
            ? earlierVersions(manifestDir, release.kind, release.version, report.skippedVersions)
            : std::vector<std::string>();

    // A staging folder of a run that died is left over under the same name: start afresh.
    StagingDir staging(manifestDir /
                       (".publish-" + std::string(Launcher::updateKindName(release.kind)) + "-" +
                        release.version));
    // The staging folder lies inside the manifest folder, which normally keeps it on the same file
    // system as the version folder; the renames below cannot cross file systems.
    fs::remove_all(staging.path(), ec);
    // create_directories returns false when the folder already exists, so leftovers that could not
    // be removed stop the run here. It also makes the manifest folder for a first release.
    if (!fs::create_directories(staging.path(), ec) || ec) {
        error = "cannot create " + staging.path().string();
        return false;
    }

    ZipStats stats;
    Launcher::FileIndex index;
    const fs::path fullPath = staging.path() / report.full.file;
    // The order is fixed: writeZipPackage writes the zip and fills index, describe reads the
    // finished zip's size and hash, and writeIndex checks the index against that size.
    if (!writeZipPackage(release.sourceDir, fullPath, release.attributes, release.zipLevel, stats,
                         error, 0, &index) ||
        !describe(fullPath, report.full, error) ||
        !writeIndex(index, staging.path(), report, error))
        return false;

    // One failed patch ends the whole publication. Each old tree is removed once its patch is
    // made, so the unpacked versions do not pile up on disk.
    for (const std::string& from : earlier) {
        const fs::path oldTree = staging.path() / ("old-" + from);
        if (!unpackVersion(manifestDir / from / fullPackageName(release.kind, from), oldTree,
                           error))
            return false;
        PublishedFile patch;
        patch.file = patchName(release.kind, from, release.version);
        // Becomes the key of this patch under "from" in the manifest.
        patch.fromVersion = from;
        PatchBuildStats patchStats;
        const fs::path patchPath = staging.path() / patch.file;
        if (!buildPatch(oldTree, release.sourceDir, patchPath, release.patchOptions, patchStats,
                        error)) {
            error = "cannot make the patch from " + from + ": " + error;
            return false;
        }
        fs::remove_all(oldTree, ec);
        if (!describe(patchPath, patch, error))
            return false;
        report.patches.push_back(patch);
    }

    // Into the version folder; a failure takes back what was moved, so a later run can
    // publish the version again.
    fs::create_directories(versionDir, ec);
    std::vector<std::string> files{report.full.file};
    if (!report.fullIndex.file.empty())
        files.push_back(report.fullIndex.file);
    for (const PublishedFile& patch : report.patches)
        files.push_back(patch.file);
    std::vector<fs::path> moved;
    auto takeBack = [&] {
        std::error_code ignored;
        // moved holds only files this run has put in place, so files of other components in the
        // same version folder are left alone.
        for (const fs::path& p : moved)
            fs::remove(p, ignored);
        fs::remove(versionDir, ignored);  // only when it is empty
    };
    for (const std::string& file : files) {
        // If the version folder could not be created, that shows here, as the first rename fails.
        fs::rename(staging.path() / file, versionDir / file, ec);
        if (ec) {
            error = "cannot move " + file + " into " + versionDir.string() + ": " + ec.message();
            takeBack();
            return false;
        }
        moved.push_back(versionDir / file);
    }
    const std::string manifest = manifestText(release.kind, release.version, report.arch, report);
    // The signature covers exactly the text written below, so manifest must not change or be
    // generated again between the two steps. Without a key this step is skipped.
    if (release.signing.key && !writeSignature(release.signing, manifest, report.manifest,
                                               report.manifestUrlPath, error)) {
        takeBack();
        return false;
    }
    if (!Launcher::writeFileBytes(manifest.data(), manifest.size(),
                                  widePath(report.manifest).c_str())) {
        error = "cannot write " + report.manifest.string();
        takeBack();
        return false;
    }
    return true;
}

}  // namespace tools
