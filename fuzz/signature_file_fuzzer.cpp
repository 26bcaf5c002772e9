// Detached signature files as a mirror may serve them: arbitrary bytes parsed and judged.
#include <string>

#include "fuzz/fuzz_support.h"
#include "net/release_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzzsupport::require;
    fuzzsupport::setUpProcess();
    const std::string bytes = fuzzsupport::inputBytes(data, size);

    Launcher::DocumentSignature parsed;
    if (Launcher::parseSignatureFile(bytes, parsed)) {
        // A parsed file must carry at least one signature of full length. With a positive sequence
        // the sequenced signature is required and the plain one may be empty; with sequence 0 the
        // plain one is required.
        require((parsed.signature.empty() ||
                 parsed.signature.size() == Launcher::kEd25519SignatureBytes) &&
                    (parsed.sequence > 0
                         ? parsed.sequencedSignature.size() == Launcher::kEd25519SignatureBytes
                         : !parsed.signature.empty()),
                "a signature of the wrong length parsed");
        // Every field compared here has to survive being written as text and parsed again, so a
        // field dropped or altered by the writer stops the run.
        Launcher::DocumentSignature again;
        require(Launcher::parseSignatureFile(Launcher::signatureFileText(parsed), again) &&
                    again.keyId == parsed.keyId && again.signedAt == parsed.signedAt &&
                    again.expiresAt == parsed.expiresAt && again.path == parsed.path &&
                    again.signature == parsed.signature && again.sequence == parsed.sequence &&
                    again.sequencedSignature == parsed.sequencedSignature,
                "a parsed signature does not round-trip");
    }
    // A key of 32 zero bytes carries the id of no real key; the verdict must never be valid.
    Launcher::ReleasePublicKey key{Launcher::releaseKeyId(std::string(32, '\0')),
                                   std::string(32, '\0')};
    Launcher::ReleaseVerifier verifier({key}, std::wstring(), [] { return 0; });
    // The raw bytes are judged even when the parse above failed, so malformed files reach the
    // verifier too. Any verdict other than valid passes.
    require(verifier.check("/doc.json", "{}", bytes) != Launcher::SignatureVerdict::valid,
            "a forged signature was accepted");
    return 0;
}
