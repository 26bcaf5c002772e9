#pragma once
// The release publisher: writes what the launcher fetches from a CDN and a portal, as static
// files below one release tree:
//
//   <tree>/cdn/     served at each CDN base URL: update manifests, packages, patches, images
//   <tree>/portal/  served at each portal base URL: the URL configuration and the routes
//
// Every location is the one the launcher's own templates expand to for the brand (client
// id, architecture, scheme version), so a launcher of that brand pointed at the two roots
// finds everything. Documents are written through a temporary name; a component's manifest
// is written last, so a CDN never offers files that are not there yet.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/update_kind.h"
#include "tools/patch_builder.h"
#include "tools/release_signing.h"
#include "update/file_index.h"

namespace tools {

inline constexpr const char kCdnRootName[] = "cdn";
inline constexpr const char kPortalRootName[] = "portal";
// A full package's file index is named after it: "<package name without .zip>.files.json".
inline constexpr const char kFileIndexSuffix[] = ".files.json";

// Where the brand configuration and the base URL configuration come from; empty paths take
// the documents embedded in this build (the launcher's defaults).
struct PublisherSources {
    std::filesystem::path brandConfig;
    std::filesystem::path urlConfig;
};

// Loads the brand configuration that the templates expand with. False with a message when
// the document is missing or invalid.
bool loadBrand(const PublisherSources& sources, std::string& error);

// How entry attributes are recorded in a full package.
enum class ZipAttributes {
    unixMode,  // made on Unix: the file's mode (type and permission bits)
    dos,       // made on MS-DOS: read-only and directory bits only
};

struct ComponentRelease {
    Launcher::UPDATE kind = Launcher::none;
    std::string version;
    std::filesystem::path sourceDir;  // the component's files as they are to be installed
    std::filesystem::path releaseTree;
    // The architecture the manifest names (and, for the app loader, the one its path uses).
    // Empty: the app loader's is read from "ROviv.exe" in sourceDir, falling back to the one
    // the launcher picks on this machine; the others use the configured architecture.
    std::string arch;
    ZipAttributes attributes = ZipAttributes::unixMode;
    int zipLevel = 6;  // deflate level 1..9
    bool patches = true;
    PatchBuildOptions patchOptions;
    SigningOptions signing;  // with a key: the manifest gets its signature beside it
};

struct PublishedFile {
    std::string file;         // name in the version folder
    std::string fromVersion;  // patches: the version it applies to
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hexadecimal
};

struct ComponentReport {
    std::filesystem::path manifest;
    std::string manifestUrlPath;  // relative to a CDN base URL, without the query
    std::string arch;
    PublishedFile full;
    PublishedFile fullIndex;  // the full package's file index; file empty when there is none
    std::vector<PublishedFile> patches;
    std::vector<std::string> skippedVersions;  // earlier versions without a full package
    std::vector<std::string> warnings;
};

// Publishes one version of a component: the full package and its file index
// ("<package name without .zip>.files.json", named in the manifest's full item), one patch
// from each earlier version found next to the manifest (made from that version's full
// package), then the manifest. A package with more files than a launcher reads from an index
// gets none (a warning says so). Refuses a version that is already published or that is not a plain
// name (it becomes a folder name and part of file names). Nothing of the release becomes visible on
// failure.
bool publishComponent(const PublisherSources& sources, const ComponentRelease& release,
                      ComponentReport& report, std::string& error);

struct PortalRelease {
    std::filesystem::path releaseTree;
    std::vector<std::string> portalUrls;  // priority order; at least one
    std::vector<std::string> cdnUrls;     // priority order; at least one
    // Telemetry: a collector URL switches it on; `rumDisabled` switches it off; neither keeps
    // the base document's settings. The key is never printed.
    std::string rumUrl;
    std::string rumKey;
    std::string dumpUrl;
    bool rumDisabled = false;
    // Brand images: every regular file of this folder (top level). Empty: the base
    // document's image list stays and no image is written.
    std::filesystem::path imagesDir;
    std::vector<std::pair<std::string, std::string>> routes;  // name -> URL
    std::optional<std::int64_t> timeStamp;                    // default: now, newer than before
    SigningOptions signing;  // with a key: both documents get their signatures beside them
};

struct PortalReport {
    std::filesystem::path urlConfig;
    std::filesystem::path routes;
    std::int64_t timeStamp = 0;
    std::vector<std::filesystem::path> images;
    std::vector<std::string> warnings;
};

// Writes the URL configuration (the base document with the "v1.4" scheme, a new time stamp,
// the given lists, telemetry and images) at the refresh request path, the routes document
// at the routes request path, and the brand images at the paths their templates expand to.
bool publishPortal(const PublisherSources& sources, const PortalRelease& release,
                   PortalReport& report, std::string& error);

// Writes the tree's published URL configuration into the launcher installation `installDir`
// as the launcher caches it (scrambled, in its configuration folder; its signature, when
// published, beside it), so that its next start uses that portal and CDN without a first
// refresh from the defaults.
bool cacheUrlConfig(const std::filesystem::path& releaseTree,
                    const std::filesystem::path& installDir, std::filesystem::path& written,
                    std::string& error);

// --- pieces, also used by the tests ---

// "launcher", "app_loader", "app_game" -> the kind; none for anything else.
Launcher::UPDATE kindFromName(const std::string& name);
// A version usable as a folder and file name part: 1..64 characters of letters, digits,
// ".", "_", "+" and "-", not starting with "." or "-". Null when fine, else the reason.
const char* versionProblem(const std::string& version);
// A request path template expanded for the loaded brand and turned into a path below
// `root`: the query is dropped; null when it is empty or would leave `root`.
std::optional<std::filesystem::path> filePathFor(const std::filesystem::path& root,
                                                 const std::string& requestTemplate,
                                                 std::string* expandedPath = nullptr);
// The base document: the given URL configuration file, else the embedded default. Empty
// with a message when it does not parse.
std::string baseUrlConfigText(const PublisherSources& sources, std::string& error);
// The URL configuration the components are published against: the tree's published one
// when present, else the base document. Empty with a message when none parses.
std::string urlConfigText(const PublisherSources& sources, const std::filesystem::path& releaseTree,
                          std::string& error);
// The published URL configuration's file in the tree.
std::filesystem::path publishedUrlConfigPath(const std::filesystem::path& releaseTree);

struct ZipStats {
    std::uint32_t files = 0;
    std::uint32_t directories = 0;
    std::uint32_t links = 0;
    std::uint64_t bytes = 0;  // uncompressed
};

// Writes every entry below `sourceDir` (directories, files, and symbolic links with Unix
// attributes) to the zip archive `out`, deflated, in path order, with each entry's local
// modification time and attributes. False with a message on any read or write failure.
// Files are deflated on up to `threads` threads (0: as many as the machine has, at most 16);
// the archive is the same byte for byte whatever their number. With `fileIndex` the package's
// file index is made as well: each file is hashed as it is read for deflate, and the
// positions are read back from the written archive.
bool writeZipPackage(const std::filesystem::path& sourceDir, const std::filesystem::path& out,
                     ZipAttributes attributes, int level, ZipStats& stats, std::string& error,
                     unsigned threads = 0, Launcher::FileIndex* fileIndex = nullptr);

// Wide path of the launcher's interfaces.
std::wstring widePath(const std::filesystem::path& path);

}  // namespace tools
