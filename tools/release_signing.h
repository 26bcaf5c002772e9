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

// How a publish signs: no key, no signatures.
struct SigningOptions {
    const SigningKey* key = nullptr;
    int days = kDefaultSignatureDays;  // validity from now
    std::int64_t now = 0;              // unix seconds; 0: the system clock
};

// Signs the bytes of `document` as served at `urlPath` and writes "<document>.sig" beside it.
bool signDocumentFile(const SigningOptions& options, const std::filesystem::path& document,
                      const std::string& urlPath, std::string& error);

// Writes "<document>.sig" for `bytes`, the document's content (written or about to be).
bool writeSignature(const SigningOptions& options, const std::string& bytes,
                    const std::filesystem::path& document, const std::string& urlPath,
                    std::string& error);

// The signature text of `bytes` at `urlPath` (what signDocumentFile writes).
bool signatureText(const SigningOptions& options, const std::string& bytes,
                   const std::string& urlPath, std::string& out, std::string& error);

// Signs again every document of the release tree that has a signature beside it, and the
// documents the launcher reads (URL configuration, routes, the three manifests) where they
// exist; `signed` lists the documents.
bool resignTree(const SigningOptions& options, const std::filesystem::path& releaseTree,
                std::vector<std::filesystem::path>& signedFiles, std::string& error);

}  // namespace tools
