#pragma once
// How a release tree is uploaded to an object store or a CDN origin: the order of the
// files, so that no player ever sees a document that names files not there yet, and the
// cache header each kind of file should be served with.
#include <filesystem>
#include <string>
#include <vector>

namespace tools {

enum class ReleaseFileKind {
    package,    // a full package, its file index or a patch in a version folder: never changes
    image,      // a brand image: replaced in place, fetched conditionally
    manifest,   // an update manifest: replaced at each publish
    portal,     // the routes and the URL configuration: replaced at each publish
    signature,  // "<document>.sig": replaced with its document
};

// Cache-Control for a kind: packages are immutable (a new version gets new names),
// everything that is replaced in place must be revalidated at every request.
const char* cacheControlFor(ReleaseFileKind kind);
// Whether a served Cache-Control value fits the kind: for packages a lifetime of a day or
// more (or "immutable"), for the others "no-cache", "no-store" or a lifetime of at most
// five minutes.
bool cacheControlFits(ReleaseFileKind kind, const std::string& cacheControl);

// The kind of a file by its path relative to the tree ("cdn/...", "portal/...").
ReleaseFileKind releaseFileKind(const std::string& relativePath);

struct UploadItem {
    std::string path;  // relative to the tree, '/'-separated
    ReleaseFileKind kind;
    const char* cacheControl;
};

// Every file of the tree (the publisher's staging folders left out), in upload order:
// packages, images, manifests, the routes, the URL configuration last; each signature right
// after its document. False with a message when the tree cannot be read.
bool uploadPlan(const std::filesystem::path& releaseTree, std::vector<UploadItem>& out,
                std::string& error);

}  // namespace tools
