#include "net/release_verifier.h"

#include <chrono>
#include <memory>

#include "config/storage_layout.h"
#include "core/log.h"
#include "events/event.h"
#include "resources/embedded.h"

namespace Launcher {
namespace {

std::int64_t systemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::unique_ptr<ReleaseVerifier> makeReleaseVerifier() {
    const std::string_view text = embeddedReleasePublicKeys();
    if (text.find_first_not_of(" \t\r\n,;") == std::string_view::npos)
        return nullptr;
    std::vector<ReleasePublicKey> keys;
    std::string error;
    // A build with unreadable keys accepts nothing rather than everything.
    if (!parseReleasePublicKeys(text, keys, error))
        logMessage("release keys of this build are not usable: %s", error.c_str());
    return std::make_unique<ReleaseVerifier>(std::move(keys), inConfigDir(kSignatureLedgerFileName),
                                             &systemSeconds);
}

}  // namespace

ReleaseVerifier* releaseVerifier() {
    static const std::unique_ptr<ReleaseVerifier> verifier = makeReleaseVerifier();
    return verifier.get();
}

void reportSignatureRefusal(SignatureVerdict verdict, const std::string& url,
                            std::string_view urlPath, std::string_view signatureText) {
    const std::string keyId = ReleaseVerifier::keyIdOf(signatureText);
    const std::string path = documentUrlPath(urlPath);
    logMessage("refuse document %s : signature %s (key %s)", url.c_str(), verdictName(verdict),
               keyId.empty() ? "-" : keyId.c_str());
    Event event("error", "signature.refused");
    event.setString("reason", verdictName(verdict))
        .setString("path", path)
        .setString("key_id", keyId)
        .setString("fullURL", url);
    enQueue(event);
}

}  // namespace Launcher
