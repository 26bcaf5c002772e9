#pragma once
// Detached Ed25519 signatures of the documents the launcher fetches (URL configuration,
// routes, update manifests). A signature file "<document>.sig" is a small JSON object:
//
//   {"key_id": "<16 hex digits>", "signed_at": <unix seconds>, "expires_at": <unix seconds>,
//    "sequence": <1, 2, ...>, "path": "<URL path of the document, without query>",
//    "signature": "<Base64, 64 bytes>", "sequenced_signature": "<Base64, 64 bytes>"}
//
// "sequenced_signature" covers sequencedSignatureMessage(): every field above and the
// document's exact bytes, so it cannot be moved to another path, renewed without the key, kept
// past its expiry or given another sequence. The publisher raises the sequence with every
// signature of a path; rollback is judged by it. "signature" covers signatureMessage(), the
// same without the sequence: the form that launchers of the previous release check, written
// beside the new one for one release. A file with "signature" alone is of that older form.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Launcher {

inline constexpr std::size_t kEd25519PublicKeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;
// A signature file is a few hundred bytes; a larger answer is not one.
inline constexpr std::size_t kMaxSignatureFileBytes = 4096;
// The file suffix of a signature, after the document's path.
inline constexpr const char kSignatureSuffix[] = ".sig";

struct ReleasePublicKey {
    std::string id;   // releaseKeyId of `raw`
    std::string raw;  // 32 bytes
};

// Lower-case hex of the first 8 bytes of the SHA-256 of a raw public key: names a key in logs
// and signatures without showing it.
std::string releaseKeyId(std::string_view rawPublicKey);

// Reads Base64 public keys separated by blanks, line breaks, commas or semicolons. False with
// the reason in `error` for a text that is not such a list; an empty text gives no keys.
bool parseReleasePublicKeys(std::string_view text, std::vector<ReleasePublicKey>& out,
                            std::string& error);

// A signing time further ahead of the launcher's clock than this is refused: a clock that
// wrong is the publisher's mistake, and sequences, not times, decide what is newer.
inline constexpr std::int64_t kMaxSignedAheadSeconds = 60 * 60;

struct DocumentSignature {
    std::string keyId;
    std::int64_t signedAt = 0;
    std::int64_t expiresAt = 0;
    std::int64_t sequence = 0;  // 0: a file of the older form, without one
    std::string path;
    std::string signature;           // raw bytes; over signatureMessage()
    std::string sequencedSignature;  // raw bytes; over sequencedSignatureMessage(); "" without
};

// The bytes the older form's signature covers (no sequence).
std::string signatureMessage(const DocumentSignature& fields, std::string_view document);
// The bytes the sequenced signature covers.
std::string sequencedSignatureMessage(const DocumentSignature& fields, std::string_view document);
// The JSON text of a signature file (pretty, ending in a line break).
std::string signatureFileText(const DocumentSignature& signature);
// False for a text that is not a well-formed signature file.
bool parseSignatureFile(std::string_view text, DocumentSignature& out);

// The URL path of a request path: everything before its query or fragment.
std::string documentUrlPath(std::string_view relativePath);
// Where the signature of `relativePath` is: its path followed by ".sig", then the same query.
std::string signatureRelativePath(std::string_view relativePath);

// Why a signature was refused; `valid` when it was not.
enum class SignatureVerdict {
    valid,
    missing,        // no signature file could be fetched or read
    malformed,      // not a signature file
    unknownKey,     // made with a key this build does not know
    invalid,        // does not match the document's bytes
    otherDocument,  // signs another path
    expired,        // past its expiry time
    replayed,       // older than one accepted before for the same path
    signedAhead,    // signed more than kMaxSignedAheadSeconds after the launcher's clock
};

// "valid", "missing", "malformed", "unknown_key", "invalid", "other_document", "expired",
// "replayed", "signed_in_future".
const char* verdictName(SignatureVerdict verdict);

// Judges signatures against a list of keys and remembers, per document path, the highest
// sequence (and the newest signing time) it accepted, in a small JSON file, so an older signed
// document served again is refused. A file with a sequence is judged by its sequence alone; a
// file of the older form is judged by its signing time, and only for a path that never came
// with a sequence. Thread-safe: the manifest loaders share one.
class ReleaseVerifier {
public:
    using Clock = std::function<std::int64_t()>;  // unix seconds

    // `ledgerPath`: the file of accepted signing times (created on first accept).
    ReleaseVerifier(std::vector<ReleasePublicKey> keys, std::wstring ledgerPath, Clock now);

    // The verdict on `signatureText` for `document` served at `urlPath` (a query is ignored).
    // An empty `signatureText` is `missing`. `accepted` receives the parsed signature when
    // the verdict is `valid`. Records nothing.
    SignatureVerdict check(std::string_view urlPath, std::string_view document,
                           std::string_view signatureText,
                           DocumentSignature* accepted = nullptr) const;
    // Records an accepted signature's sequence and time for its path (each kept when a
    // higher one is there). False when the ledger cannot be written.
    bool remember(const DocumentSignature& accepted);

    // The key id a signature text names, or "" (for reports).
    static std::string keyIdOf(std::string_view signatureText);

private:
    struct Accepted {
        std::int64_t sequence = 0;
        std::int64_t signedAt = 0;
    };
    std::map<std::string, Accepted> readLedger() const;

    std::vector<ReleasePublicKey> keys_;
    std::wstring ledgerPath_;
    Clock now_;
    mutable std::mutex mutex_;
};

}  // namespace Launcher
