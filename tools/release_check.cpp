// Fetches a published release the way launchers do and checks every document and package.
#include "tools/release_check.h"

#include <algorithm>
#include <ctime>
#include <set>

#include <rapidjson/document.h>

#include "config/config.h"
#include "net/curl_wrapper.h"
#include "tools/release_publisher.h"
#include "tools/upload_plan.h"
#include "update/brand_data.h"
#include "update/checksum.h"
#include "update/file_index.h"
#include "update/update_info.h"
#include "update/url_refresh.h"

namespace tools {

namespace {

// The result of one GET. bytes counts what arrived even when body is not collected, so it, not
// body.size(), is the size to compare for packages and images.
struct Fetched {
    CURLcode code = CURLE_OK;
    int status = 0;
    std::uint64_t bytes = 0;
    std::string body;  // documents only
    std::string digestHex;
    std::string cacheControl;
    bool ok() const { return code == CURLE_OK && status >= 200 && status <= 299; }
    // Call it only when ok() is false: after a good transfer it would return curl's text for "no
    // error". A status of 0 means no response came, so curl's own error is the useful one.
    std::string failure() const {
        // A response outside 2xx ends the transfer at its first byte: the status says why.
        if (status != 0 && (status < 200 || status > 299))
            return "HTTP status " + std::to_string(status);
        return std::string(curl_easy_strerror(code));
    }
};

// One GET: a document is collected (capped), a package is only counted and hashed.
Fetched fetch(const std::string& url, long timeoutSeconds, bool collect,
              Launcher::DigestKind digestKind = Launcher::DigestKind::none,
              std::size_t cap = Launcher::CURLWrapper::kMaxInMemoryBody) {
    Fetched out;
    Launcher::CURLWrapper request(nullptr);
    Launcher::CDigest digest(digestKind);
    request.setOption(CURLOPT_URL, url.c_str());
    request.setOption(CURLOPT_TIMEOUT, timeoutSeconds);
    // Each chunk is counted and hashed before the cap is tested, so after a refused chunk bytes
    // already includes it. With a cap of 100 and 90 bytes held, a chunk of 20 is refused and body
    // stays at 90, while bytes says 110.
    request.setSink([&](const char* data, size_t size) {
        out.bytes += size;
        if (digest.valid())
            digest.update(data, size);
        if (!collect)
            return true;
        if (out.body.size() + size > cap)
            return false;
        out.body.append(data, size);
        return true;
    });
    out.code = request.perform();
    out.status = request.responseStatus();
    out.digestHex = digest.hex();
    curl_header* header = nullptr;
    // Index 0 is the first header of that name, and request -1 means the last response, so after
    // redirects the final file's header is read. The string belongs to the curl handle and is
    // copied before request goes out of scope. cacheControl stays empty when the header is absent.
    if (curl_easy_header(request.handle(), "Cache-Control", 0, CURLH_HEADER, -1, &header) ==
            CURLHE_OK &&
        header && header->value)
        out.cacheControl = header->value;
    return out;
}

class Checker {
public:
    // Only references to check and report are kept, so both must outlive the Checker.
    Checker(const ReleaseCheck& check, ReleaseCheckReport& report)
        : check_(check),
          report_(report),
          verifier_(check.keys, std::wstring(), [] { return std::int64_t(std::time(nullptr)); }) {
        // Trailing slashes are dropped because URL paths are appended with their own leading
        // slash: "host/rel//" becomes "host/rel", and the portal root then has exactly one slash
        // before its name.
        std::string base = check.baseUrl;
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        portal_ = base + "/" + kPortalRootName;
        cdn_ = base + "/" + kCdnRootName;
    }

    // Walks from the URL configuration outwards: the configuration names the images and the
    // manifests, and each manifest names its packages. A failure is recorded and the walk goes on
    // where it can, so one run lists as many problems as possible.
    void run() {
        if (check_.keys.empty())
            report_.warnings.push_back(
                "signatures are only checked to be well-formed: no public key was given");
        std::string configPath;
        // Only the URL path written to the last argument is wanted here; the returned file path
        // under "/" is ignored.
        filePathFor("/", Launcher::kUrlConfigRequestTemplate, &configPath);
        const std::string config = document(portal_, configPath, "the URL configuration");
        std::string routesPath;
        filePathFor("/", Launcher::kRoutesPathTemplate, &routesPath);
        // The routes are fetched before config is tested, so they are checked even when the
        // configuration is missing. Without the configuration nothing else can be found, and its
        // problem is already recorded by document().
        document(portal_, routesPath, "the routes");
        if (config.empty())
            return;
        rapidjson::Document doc;
        doc.Parse(config.c_str());
        if (doc.HasParseError() || !doc.IsObject()) {
            problem("the URL configuration does not parse");
            return;
        }
        images(doc);
        manifests(doc);
    }

private:
    void problem(const std::string& text) { report_.problems.push_back(text); }

    // A mismatch is only a warning, so it does not change the result of checkRelease.
    void cacheHeader(const std::string& urlPath, const Fetched& got, ReleaseFileKind kind) {
        if (!cacheControlFits(kind, got.cacheControl))
            report_.warnings.push_back(urlPath + ": Cache-Control \"" + got.cacheControl +
                                       "\", should be \"" + cacheControlFor(kind) + "\"");
    }

    // Fetches a document and its signature; the document's text, or "" after a problem.
    std::string document(const std::string& root, const std::string& urlPath,
                         const std::string& what) {
        const std::string url = root + urlPath;
        const Fetched got = fetch(url, check_.timeoutSeconds, true);
        // An empty 200 response counts as a problem too; this lets callers take "" to mean
        // "already reported".
        if (!got.ok() || got.body.empty()) {
            problem(what + " at " + url + ": " + (got.ok() ? "empty" : got.failure()));
            return std::string();
        }
        // releaseFileKind judges a path inside the release tree, so the root's name is put before
        // the URL path again.
        const std::string treePath = (root == portal_ ? kPortalRootName : kCdnRootName) + urlPath;
        cacheHeader(urlPath, got, releaseFileKind(treePath));
        // A signature that cannot be fetched is no problem by itself: it becomes empty text. With
        // keys the verifier then judges that text; without keys the document passes as unsigned.
        const Fetched sig = fetch(url + Launcher::kSignatureSuffix, check_.timeoutSeconds, true);
        if (sig.ok())
            cacheHeader(urlPath + Launcher::kSignatureSuffix, sig, ReleaseFileKind::signature);
        const std::string sigText = sig.ok() ? sig.body : std::string();
        if (!check_.keys.empty()) {
            // The signature is checked against the URL path without the host, so a tree can be
            // checked at whatever base URL it is served from.
            const Launcher::SignatureVerdict verdict = verifier_.check(urlPath, got.body, sigText);
            if (verdict != Launcher::SignatureVerdict::valid) {
                problem(what + " at " + url + ": signature " + Launcher::verdictName(verdict));
                return std::string();
            }
        } else if (!sigText.empty()) {
            Launcher::DocumentSignature parsed;
            // Without keys the signature is not verified, only parsed, and the path it names must
            // be this document's. A signature file copied from another document is caught here.
            if (!Launcher::parseSignatureFile(sigText, parsed) || parsed.path != urlPath) {
                problem(what + " at " + url + ": its signature file is not one of it");
                return std::string();
            }
        }
        report_.checked.push_back(what + "  " + urlPath + (sigText.empty() ? "" : "  (signed)"));
        return got.body;
    }

    // Images are optional: a configuration without in_game_resource or its images object is passed
    // over silently, unlike a missing "updates", which manifests() reports.
    void images(const rapidjson::Document& doc) {
        auto resource = doc.FindMember("in_game_resource");
        if (resource == doc.MemberEnd() || !resource->value.IsObject())
            return;
        auto list = resource->value.FindMember("images");
        if (list == resource->value.MemberEnd() || !list->value.IsObject())
            return;
        for (auto it = list->value.MemberBegin(); it != list->value.MemberEnd(); ++it) {
            if (!it->value.IsString())
                continue;
            std::string urlPath;
            filePathFor("/", it->value.GetString(), &urlPath);
            // The body is not kept; status and byte count are enough to find a missing or empty
            // image.
            const Fetched got = fetch(cdn_ + urlPath, check_.timeoutSeconds, false);
            if (!got.ok() || got.bytes == 0) {
                problem(std::string("image ") + it->name.GetString() + " at " + cdn_ + urlPath +
                        ": " + (got.ok() ? "empty" : got.failure()));
                continue;
            }
            cacheHeader(urlPath, got, ReleaseFileKind::image);
            report_.checked.push_back("image  " + urlPath);
        }
    }

    void manifests(const rapidjson::Document& doc) {
        auto updates = doc.FindMember("updates");
        if (updates == doc.MemberEnd() || !updates->value.IsObject()) {
            problem("the URL configuration names no update manifests");
            return;
        }
        // filePathFor expands the manifest path from this shared configuration, which is why the
        // loop below changes appLoaderArch for each architecture and puts the configured value
        // back afterwards.
        Launcher::Config& config = Launcher::Config::instance();
        for (Launcher::UPDATE kind :
             {Launcher::launcher, Launcher::app_loader, Launcher::app_game}) {
            const char* name = Launcher::updateKindName(kind);
            auto path = updates->value.FindMember(name);
            if (path == updates->value.MemberEnd() || !path->value.IsString()) {
                problem(std::string("the URL configuration names no manifest for ") + name);
                continue;
            }
            // The app loader's manifest path names the architecture a launcher asks for:
            // every one that is published is checked.
            std::vector<std::string> archs{std::string()};
            // The configured architecture comes first and duplicates are dropped: with "x64"
            // configured the list is x64, x86; with none configured it is x86, x64. Other kinds
            // keep the single empty string, which runs the loop once and leaves the configuration
            // alone.
            if (kind == Launcher::app_loader) {
                archs.clear();
                std::set<std::string> seen;
                for (const std::string& a :
                     {config.appLoaderArch, std::string("x86"), std::string("x64")})
                    if (!a.empty() && seen.insert(a).second)
                        archs.push_back(a);
            }
            const std::string configured = config.appLoaderArch;
            int found = 0;
            std::vector<std::string> missing;
            for (const std::string& arch : archs) {
                if (!arch.empty())
                    config.appLoaderArch = arch;
                std::string urlPath;
                filePathFor("/", path->value.GetString(), &urlPath);
                // Only a 404 means that this architecture is not published. Other failures fall
                // through to manifest(), whose own fetch reports them.
                if (kind == Launcher::app_loader &&
                    fetch(cdn_ + urlPath, check_.timeoutSeconds, false).status == 404) {
                    missing.push_back(cdn_ + urlPath);
                    continue;
                }
                ++found;
                manifest(kind, urlPath);
            }
            config.appLoaderArch = configured;
            // found can be 0 only for the app loader, since the other kinds never reach the
            // continue above. Each architecture then added an entry to missing, so front() has
            // something to return.
            if (found == 0)
                problem(std::string("no manifest of ") + name + " at " + missing.front() +
                        (missing.size() > 1 ? " or the other architectures'" : ""));
        }
    }

    void manifest(Launcher::UPDATE kind, const std::string& urlPath) {
        const char* name = Launcher::updateKindName(kind);
        // document() has already recorded the reason when the text is empty, so nothing is added
        // here.
        const std::string text = document(cdn_, urlPath, std::string("manifest of ") + name);
        if (text.empty())
            return;
        Launcher::CUpdateINFO info;
        // The manifest's folder without its last slash: "/game/m.json" gives "/game". It is set
        // before parsing because item paths may be written relative to {{currentPath}}.
        info.currentPath = urlPath.substr(0, urlPath.find_last_of('/'));
        const Launcher::RESULT_CODE r = info.parseRemote(kind, text.c_str(), urlPath.c_str());
        if (r != Launcher::SUCCESS) {
            problem(std::string("manifest of ") + name + " at " + cdn_ + urlPath + ": " +
                    Launcher::ResultCodeName(r));
            return;
        }
        item(info.full, std::string(name) + " " + info.version + " full package");
        // A negative size is raised to 0 before the cast; -1 would otherwise become the largest
        // 64-bit number. The index is optional and is checked only when the manifest names one.
        if (!info.fullIndex.url.empty())
            fileIndex(info.fullIndex,
                      static_cast<std::uint64_t>(std::max<std::int64_t>(0, info.full.size)),
                      std::string(name) + " " + info.version + " file index");
        for (const auto& [from, patch] : info.from)
            item(patch, std::string(name) + " patch from " + from);
    }

    // Packages and patches are counted and hashed as they stream, without being held in memory.
    void item(const Launcher::CUpdateINFO::Item& item, const std::string& what) {
        Fetched got;
        if (fetchItem(item, what, false, got))
            report_.checked.push_back(what + "  " + item.url + "  " + std::to_string(got.bytes) +
                                      " bytes");
    }

    // The index is read as a launcher reads it, against the size of its package.
    void fileIndex(const Launcher::CUpdateINFO::Item& item, std::uint64_t packageSize,
                   const std::string& what) {
        Fetched got;
        // The body is collected this time because it is parsed below, and the cap is the index
        // limit rather than the general one for documents.
        if (!fetchItem(item, what, true, got, Launcher::kMaxFileIndexBytes))
            return;
        Launcher::FileIndex index;
        const Launcher::RESULT_CODE r =
            Launcher::parseFileIndex(got.body.data(), got.body.size(), packageSize, index);
        if (r != Launcher::SUCCESS) {
            problem(what + " at " + cdn_ + item.url + ": not a file index of its package (" +
                    Launcher::ResultCodeName(r) + ")");
            return;
        }
        report_.checked.push_back(what + "  " + item.url + "  " + std::to_string(got.bytes) +
                                  " bytes, " + std::to_string(index.files.size()) + " files");
    }

    // Fetches an item (its body collected with `collect`) and checks its size and checksum
    // against the manifest's; false after a problem.
    bool fetchItem(const Launcher::CUpdateINFO::Item& item, const std::string& what, bool collect,
                   Fetched& got, std::size_t cap = Launcher::CURLWrapper::kMaxInMemoryBody) {
        const std::string url = cdn_ + item.url;
        const Launcher::ExpectedDigest expected = Launcher::parseChecksum(item.checksum);
        // A missing checksum does not stop the check: the item is still fetched so that its status
        // and size are tested. With keys it is recorded as a problem, so the release fails even if
        // this function returns true.
        if (expected.kind == Launcher::DigestKind::none) {
            if (!check_.keys.empty())
                problem(what + " at " + url + ": no SHA-256 checksum in a signed release");
            else
                report_.warnings.push_back(what + " at " + url + ": no checksum");
        }
        // The digest kind comes from the manifest's checksum, so got.digestHex can be compared
        // with expected.hex directly.
        got = fetch(url, check_.timeoutSeconds, collect, expected.kind, cap);
        if (!got.ok()) {
            problem(what + " at " + url + ": " + got.failure());
            return false;
        }
        cacheHeader(item.url, got, ReleaseFileKind::package);
        // A size of 0 or less in the manifest is taken as not given, and the byte count is then
        // not compared.
        if (item.size > 0 && got.bytes != static_cast<std::uint64_t>(item.size)) {
            problem(what + " at " + url + ": " + std::to_string(got.bytes) +
                    " bytes, the manifest says " + std::to_string(item.size));
            return false;
        }
        if (expected.kind != Launcher::DigestKind::none && got.digestHex != expected.hex) {
            problem(what + " at " + url + ": checksum " + got.digestHex + ", the manifest says " +
                    expected.hex);
            return false;
        }
        return true;
    }

    const ReleaseCheck& check_;
    ReleaseCheckReport& report_;
    Launcher::ReleaseVerifier verifier_;
    std::string portal_;
    std::string cdn_;
};

}  // namespace

bool checkRelease(const ReleaseCheck& check, ReleaseCheckReport& report) {
    // Cleared first, so a report used for an earlier check cannot add its problems to this result.
    report = ReleaseCheckReport();
    Checker(check, report).run();
    return report.problems.empty();
}

}  // namespace tools
