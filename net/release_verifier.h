#pragma once
// The launcher's own signature checking: the release public keys of this build, the ledger
// of accepted signatures in the configuration folder, the system clock.
#include <string>
#include <string_view>

#include "net/release_signature.h"

namespace Launcher {

// The file of accepted signing times, in configDir.
inline constexpr const wchar_t kSignatureLedgerFileName[] = L"release_signatures.json";

// Null when the build has no release keys: documents are then taken unsigned, as always.
// Created on first use (after the brand configuration is loaded); lives to process exit.
ReleaseVerifier* releaseVerifier();

// Logs the refusal of the document at `url` and queues the event "signature.refused" with
// its reason, its path and the signature's key id; never the key or the signature itself.
void reportSignatureRefusal(SignatureVerdict verdict, const std::string& url,
                            std::string_view urlPath, std::string_view signatureText);

}  // namespace Launcher
