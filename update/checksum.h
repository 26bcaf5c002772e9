#pragma once
// Checking a downloaded file against the checksum text of its manifest item, before anything
// of it is applied.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/result_codes.h"
#include "util/owner.h"

namespace Launcher {

enum class DigestKind { none, md5, sha1, sha256 };

struct ExpectedDigest {
    DigestKind kind = DigestKind::none;
    std::string hex;  // lower case
};

// Hexadecimal text of 64 digits is SHA-256, 40 SHA-1, 32 MD5 (letter case ignored),
// optionally written after "sha256:", "sha1:" or "md5:". Kind none for every other form.
ExpectedDigest parseChecksum(const std::string& text);

// The digest of a file's bytes, of one kind.
struct FileDigest {
    DigestKind kind = DigestKind::none;
    std::string hex;  // lower case; "" when kind is none
};

class _DigestContext : public _Util::_TSmartPtrEX<EVP_MD_CTX> {
public:
    _DigestContext() : _TSmartPtrEX(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {}
};

// A digest fed piece by piece. Not valid for kind none or when the library fails; a failed
// update makes it invalid until restart().
class CDigest {
public:
    explicit CDigest(DigestKind kind);
    bool valid() const { return valid_; }
    DigestKind kind() const { return kind_; }
    // Forgets every byte fed so far.
    bool restart();
    bool update(const void* data, std::size_t size);
    // Lower-case hexadecimal digest of the bytes fed so far (feeding may go on); "" when not
    // valid.
    std::string hex() const;

private:
    DigestKind kind_;
    _DigestContext ctx_;
    bool valid_ = false;
};

// Feeds the first `length` bytes of the file into `digest`, reading it in chunks; false when
// the file cannot be opened or holds fewer bytes.
bool digestFilePrefix(const std::wstring& path, std::uint64_t length, CDigest& digest);

// Lower-case hexadecimal digest of the file's bytes; "" when it cannot be read or the kind
// is none. Reads the file in chunks.
std::string fileDigestHex(const std::wstring& path, DigestKind kind);

// SUCCESS when `checksum` is empty, of an unknown form (logged and ignored) or matches the
// file; INVALID_FILE, logged with both digests, when it does not match or the file cannot be
// read. Does not delete the file. `written`, when it is of the checksum's kind, is taken as the
// digest of the file's bytes (computed while they were written), and the file is not read.
RESULT_CODE verifyChecksum(const std::wstring& path, const std::string& checksum,
                           const FileDigest* written = nullptr);

}  // namespace Launcher
