#pragma once
// Checking a downloaded file against the checksum text of its manifest item, before anything
// of it is applied.
#include <string>

#include "core/result_codes.h"

namespace Launcher {

enum class DigestKind { none, md5, sha1, sha256 };

struct ExpectedDigest {
    DigestKind kind = DigestKind::none;
    std::string hex;  // lower case
};

// Hexadecimal text of 64 digits is SHA-256, 40 SHA-1, 32 MD5 (letter case ignored),
// optionally written after "sha256:", "sha1:" or "md5:". Kind none for every other form.
ExpectedDigest parseChecksum(const std::string& text);

// Lower-case hexadecimal digest of the file's bytes; "" when it cannot be read or the kind
// is none. Reads the file in chunks.
std::string fileDigestHex(const std::wstring& path, DigestKind kind);

// SUCCESS when `checksum` is empty, of an unknown form (logged and ignored) or matches the
// file; INVALID_FILE, logged with both digests, when it does not match or the file cannot be
// read. Does not delete the file.
RESULT_CODE verifyChecksum(const std::wstring& path, const std::string& checksum);

}  // namespace Launcher
