#pragma once
// The offered state of a component: its remote update manifest, fetched over the CDN list.
#include <cstdint>
#include <string>
#include <unordered_map>

#include <rapidjson/document.h>

#include "config/fallbacks.h"
#include "update/version_info.h"
#include "util/fnv.h"

namespace Launcher {

// A manifest is small: one attempt may wait this long before the next CDN endpoint is tried.
inline constexpr long kManifestAttemptSeconds = 30;
// A manifest repeats its base path in every item's URL and may repeat its own version in the
// path: both are capped so that a small hostile document cannot demand gigabytes.
inline constexpr std::size_t kMaxManifestBasePath = 2048;
inline constexpr std::size_t kMaxPatchSources = 4096;

class CUpdateINFO : public CVersionInfo {
public:
    static constexpr int kTypeRtp = 0;
    static constexpr int kTypeZip = 1;

    // One downloadable file.
    struct Item {
        std::string url;        // the manifest's base path followed by the item's "file"
        std::int64_t size = 0;  // expected bytes; 0 when unknown
        int type = kTypeZip;
        std::string checksum;  // as written in the manifest

        // Fetches the item into `dest` through dest + ".part" over the CDN list. When the item
        // has a checksum of a known form, SUCCESS means the file at `dest` matches it: every
        // endpoint's file is checked as it arrives (hashed on its way in), and one that fails
        // is not kept for the next endpoint to continue (INVALID_FILE when none sent a good
        // one). With `resume` a complete file already at `dest` (its size, or any non-empty
        // file when the size is unknown) is taken when it matches, a ".part" file as long as
        // the item is taken or discarded as it is, and a shorter one is continued. A failed
        // transfer keeps the ".part" file for a later resume, unless what it holds cannot be
        // continued: after MISMATCH_FILE_SIZE (the server's body is not this item), after
        // INVALID_FILE, or after NOT_ENOUGH_DISK_FREE_SPACE for an item of unknown size. A
        // ".part" file larger than the item is removed before anything else. The transfer
        // works for `run` (its progress and cancel; null: no run).
        RESULT_CODE download(const std::wstring& dest, bool resume, RunServices* run) const;
        // Bytes of this item already on disk for `dest`: its size when a complete file is
        // there (as download would take it), else the length of a ".part" file that a resume
        // continues. Removes a ".part" file larger than the item first.
        std::int64_t downloadedBytes(const std::wstring& dest) const;
    };

    // Source versions are compared as exact bytes.
    struct VersionHash {
        std::size_t operator()(const std::string& v) const {
            return _Util::fnv1a32(v.data(), v.size());
        }
    };

    Item full;
    // "full"."index": the file index of the full package (url empty when the manifest names
    // none).
    Item fullIndex;
    std::unordered_map<std::string, Item, VersionHash> from;
    std::string currentPath;  // directory part of the manifest's relative URL

    CUpdateINFO();
    ~CUpdateINFO() override;

    // Also empties full, fullIndex, from and currentPath.
    void clear() override;
    // The bound members, then "update": the base path with "{{currentPath}}" and
    // "{{version}}", the full item and the patches. INVALID_FORMAT without an "update" object.
    RESULT_CODE loadDocument(const rapidjson::Document& doc) override;

    // Fetches the manifest of `kind` over `cdnList` (30 seconds per attempt); a document that
    // one endpoint delivers but that is rejected lets the next endpoint be tried. May block
    // for one attempt time-out per endpoint; the cancel of `run` ends it (null: no run).
    RESULT_CODE loadRemote(URLConfig::TFallbacks<std::string>& cdnList, UPDATE kind,
                           RunServices* run);
    // Judges one fetched document: FAIL_TO_PARSE_JSON, the code of loadDocument or
    // MISMATCH_VERSION_NAME, each queued as an event; SUCCESS when it is this kind's manifest.
    // Each document is read into an emptied manifest, so nothing of a rejected one remains.
    RESULT_CODE parseRemote(UPDATE kind, const char* body, const char* url);

    // The patch for an installed version (exact text); null for an empty version or none.
    const Item* patchFrom(const std::string& installedVersion) const;

    // The item read from `value` with `basePath` (a missing value gives the base path alone).
    static Item readItem(const rapidjson::Value* value, const std::string& basePath);
};

}  // namespace Launcher
