#pragma once
// Signing keys of a publisher and the detached signatures beside the documents it writes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "util/owner.h"

namespace tools {

inline constexpr const char kPrivateKeyFileName[] = "release_signing_key.pem";
inline constexpr const char kPublicKeyFileName[] = "release_public_key.txt";
inline constexpr int kDefaultSignatureDays = 30;
inline constexpr int kMaxSignatureDays = 3650;
inline constexpr int kMaxSignatureHours = kMaxSignatureDays * 24;
// The last sequence signed for each URL path, at the top of the release tree (not below cdn/
// or portal/, so never served): every signature of a path carries the next one.
inline constexpr const char kSequenceFileName[] = "signature_sequences.json";

// Writes a new Ed25519 key pair into `outDir` (created when missing): the private key as PKCS#8
// PEM, readable by the owner only (created so from the start; an existing file is never
// overwritten), and the public key as one line of Base64, which `publicKey` also receives.
bool generateSigningKey(const std::filesystem::path& outDir, std::string& publicKey,
                        std::string& error);

// An Ed25519 private key and the id of its public key.
struct SigningKey {
    _Util::_TSmartPtrEX<EVP_PKEY> key;
    std::string keyId;
    std::string publicKey;  // Base64
};

// Reads a private key file written by generateSigningKey (any Ed25519 PKCS#8 PEM).
bool loadSigningKey(const std::filesystem::path& file, SigningKey& out, std::string& error);

// How a publish signs: no key, no signatures. The validity is `expiresAt` when set, else
// `hours` when set, else `days`.
struct SigningOptions {
    const SigningKey* key = nullptr;
    int days = kDefaultSignatureDays;  // validity from now, 1..kMaxSignatureDays
    std::int64_t now = 0;              // unix seconds; 0: the system clock
    int hours = 0;                     // validity from now, 1..kMaxSignatureHours
    std::int64_t expiresAt = 0;        // unix seconds, after the signing time
    // 0: the next of the release tree. A given one must be above every one used for the
    // path (publishers recovering a tree, tests).
    std::int64_t sequence = 0;
};

// The expiry time of a signature made at `signedAt` under `options`; false with the reason
// when the validity is out of range.
bool signatureExpiry(const SigningOptions& options, std::int64_t signedAt, std::int64_t& expiresAt,
                     std::string& error);

// Signs the bytes of `document` as served at `urlPath` and writes "<document>.sig" beside it.
bool signDocumentFile(const SigningOptions& options, const std::filesystem::path& document,
                      const std::string& urlPath, std::string& error);

// Writes "<document>.sig" for `bytes`, the document's content (written or about to be). The
// document lies in a release tree at `urlPath` below its cdn/ or portal/ folder; the signature
// takes the path's next sequence from the tree's sequence file (and above the one of a
// signature already beside the document), which is written first: a sequence is never
// handed out twice, even when the signature is not written after all. Refuses a given
// sequence that is not above the last one used.
bool writeSignature(const SigningOptions& options, const std::string& bytes,
                    const std::filesystem::path& document, const std::string& urlPath,
                    std::string& error);

// The signature text of `bytes` at `urlPath` with `sequence` (>= 1), in both forms.
bool signatureText(const SigningOptions& options, const std::string& bytes,
                   const std::string& urlPath, std::int64_t sequence, std::string& out,
                   std::string& error);

// Signs again every document of the release tree that has a signature beside it, and the
// documents the launcher reads (URL configuration, routes, the three manifests) where they
// exist; `signed` lists the documents.
bool resignTree(const SigningOptions& options, const std::filesystem::path& releaseTree,
                std::vector<std::filesystem::path>& signedFiles, std::string& error);

}  // namespace tools
