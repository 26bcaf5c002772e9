#pragma once
// Signing keys made by the publisher's own key generation, and verifiers that know them.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/release_signature.h"
#include "tests/support/temp_dir.h"
#include "tools/release_signing.h"

namespace signingtest {

// A fresh key pair in a folder of its own.
struct TestKey {
    testsupport::TempDir dir;
    tools::SigningKey key;
    std::string publicKey;  // Base64

    TestKey() {
        std::string error;
        EXPECT_TRUE(tools::generateSigningKey(dir.path(), publicKey, error)) << error;
        EXPECT_TRUE(tools::loadSigningKey(dir.path() / tools::kPrivateKeyFileName, key, error))
            << error;
    }

    // The signature file text of `document` at `urlPath`, signed at `now` with `sequence`.
    std::string sign(const std::string& document, const std::string& urlPath,
                     std::int64_t now = 1'700'000'000, int days = 30,
                     std::int64_t sequence = 1) const {
        tools::SigningOptions options{&key, days, now};
        std::string text, error;
        EXPECT_TRUE(tools::signatureText(options, document, urlPath, sequence, text, error))
            << error;
        return text;
    }
    // The same in the older form only, without a sequence, as the previous release wrote it.
    std::string signWithoutSequence(const std::string& document, const std::string& urlPath,
                                    std::int64_t now = 1'700'000'000) const {
        Launcher::DocumentSignature s;
        EXPECT_TRUE(Launcher::parseSignatureFile(sign(document, urlPath, now), s));
        s.sequence = 0;
        s.sequencedSignature.clear();
        return Launcher::signatureFileText(s);
    }
};

inline std::vector<Launcher::ReleasePublicKey> keysOf(const std::vector<const TestKey*>& keys) {
    std::string text;
    for (const TestKey* k : keys)
        text += k->publicKey + "\n";
    std::vector<Launcher::ReleasePublicKey> out;
    std::string error;
    EXPECT_TRUE(Launcher::parseReleasePublicKeys(text, out, error)) << error;
    return out;
}

}  // namespace signingtest
