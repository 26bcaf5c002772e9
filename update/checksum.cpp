/*
 * Computes digests with OpenSSL's EVP functions and compares them with a manifest's checksum text.
 * verifyChecksum turns that text into a kind and lower-case hex, then takes the digest computed
 * during writing or reads the file. Both file readers go through feedFile, which pushes chunks
 * into a CDigest. Failures travel as an invalid CDigest or an empty hex string, and a recognised
 * checksum is never empty, so a failed computation cannot pass as a match.
 */
#include "update/checksum.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

#include "core/log.h"
#include "core/strings.h"
#include "platform/files.h"
#include "platform/text.h"
#include "util/hex.h"
#include "util/owner.h"

namespace Launcher {
namespace {

// Bytes read from the file per digest update.
constexpr std::size_t kDigestChunkBytes = 64 * 1024;

// One accepted form. The prefix includes its colon, and the digit count is twice the digest's size
// in bytes: 32 bytes give 64 digits.
struct DigestForm {
    DigestKind kind;
    const char* prefix;
    std::size_t hexDigits;
};
// The digit counts must stay distinct: they alone tell the kinds apart when the text has no
// prefix.
constexpr DigestForm kForms[] = {
    {DigestKind::sha256, "sha256:", 64},
    {DigestKind::sha1, "sha1:", 40},
    {DigestKind::md5, "md5:", 32},
};

// The lower-cased text when it is all hexadecimal digits, else "".
std::string lowerHex(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        char l = platform::asciiLower(c);
        if (!((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f')))
            return std::string();
        out.push_back(l);
    }
    return out;
}

const EVP_MD* digestOf(DigestKind kind) {
    switch (kind) {
        case DigestKind::md5:
            return EVP_md5();
        case DigestKind::sha1:
            return EVP_sha1();
        case DigestKind::sha256:
            return EVP_sha256();
        default:
            // Kind none gets no algorithm, which leaves its CDigest invalid from construction on.
            return nullptr;
    }
}

}  // namespace

CDigest::CDigest(DigestKind kind) : kind_(kind) {
    restart();
}

bool CDigest::restart() {
    const EVP_MD* md = digestOf(kind_);
    // Initialising a used context starts it over, so the constructor and a later reset share this
    // path. A null algorithm stops the chain before OpenSSL is called.
    valid_ = md && ctx_ && EVP_DigestInit_ex(ctx_.get(), md, nullptr) == 1;
    return valid_;
}

bool CDigest::update(const void* data, std::size_t size) {
    // An empty piece changes nothing and is not passed on. After a failure, further bytes are
    // ignored, so a digest with a gap is never reported.
    if (valid_ && size > 0 && EVP_DigestUpdate(ctx_.get(), data, size) != 1)
        valid_ = false;
    return valid_;
}

std::string CDigest::hex() const {
    if (!valid_)
        return std::string();
    // The final step consumes its context: a copy keeps this one open for more bytes.
    _DigestContext copy;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), ctx_.get()) != 1 ||
        EVP_DigestFinal_ex(copy.get(), digest, &size) != 1)
        return std::string();
    return _Util::hexLower(digest, size);
}

ExpectedDigest parseChecksum(const std::string& text) {
    for (const DigestForm& form : kForms) {
        std::string hex = text;
        // "SHA1:" plus 40 digits fails the sha256 row on its colon, then loses its prefix in the
        // sha1 row and leaves 40 digits to check. Bare text goes to the length test unchanged.
        if (platform::asciiStartsWithIgnoreCase(text, form.prefix))
            hex = text.substr(std::char_traits<char>::length(form.prefix));
        else if (text.find(':') != std::string::npos)
            continue;
        if (hex.size() != form.hexDigits)
            continue;
        std::string lower = lowerHex(hex);
        // The length already matched, so empty here means a character that is not a hexadecimal
        // digit.
        if (lower.empty())
            continue;
        return ExpectedDigest{form.kind, lower};
    }
    return ExpectedDigest{};
}

namespace {

// Feeds the file's bytes, at most `limit` of them, into `digest`: how many it fed, or nothing
// when the file cannot be opened or read or the digest fails.
std::optional<std::uint64_t> feedFile(const std::wstring& path, std::uint64_t limit,
                                      CDigest& digest) {
    _Util::FilePtr file(platform::openFile(path, "rb"));
    if (!file || !digest.valid())
        return std::nullopt;
    std::vector<unsigned char> buffer(kDigestChunkBytes);
    std::uint64_t fed = 0;
    while (fed < limit) {
        // The minimum is taken in 64 bits before narrowing, so even the largest limit asks for one
        // chunk at most. A limit of 100000 reads 65536, then 34464 bytes.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(limit - fed, buffer.size()));
        const std::size_t n = std::fread(buffer.data(), 1, want, file.get());
        if (n > 0 && !digest.update(buffer.data(), n))
            return std::nullopt;
        fed += n;
        // A short read is either the end of the file or an error, and only ferror tells them
        // apart.
        if (n < want)
            return std::ferror(file.get()) ? std::nullopt : std::optional<std::uint64_t>(fed);
    }
    return fed;
}

}  // namespace

bool digestFilePrefix(const std::wstring& path, std::uint64_t length, CDigest& digest) {
    // A failed read holds no value and a short file gives a smaller count; neither equals length.
    return feedFile(path, length, digest) == length;
}

std::string fileDigestHex(const std::wstring& path, DigestKind kind) {
    CDigest digest(kind);
    // This tests whether a count exists, not its value: an empty file feeds 0 bytes and still gets
    // its digest.
    return feedFile(path, std::numeric_limits<std::uint64_t>::max(), digest) ? digest.hex()
                                                                             : std::string();
}

RESULT_CODE verifyChecksum(const std::wstring& path, const std::string& checksum,
                           const FileDigest* written) {
    if (checksum.empty())
        return SUCCESS;
    ExpectedDigest expected = parseChecksum(checksum);
    if (expected.kind == DigestKind::none) {
        logMessage("unknown checksum form %s : %s", checksum.c_str(), toUtf8(path).c_str());
        return SUCCESS;
    }
    // A digest of another kind cannot be compared with the expected one, so the file is then read
    // again.
    const bool known = written && written->kind == expected.kind && !written->hex.empty();
    const std::string actual = known ? written->hex : fileDigestHex(path, expected.kind);
    if (actual == expected.hex)
        return SUCCESS;
    logMessage("checksum mismatch %s : expected %s, got %s", toUtf8(path).c_str(),
               expected.hex.c_str(), actual.empty() ? "(unreadable)" : actual.c_str());
    return INVALID_FILE;
}

}  // namespace Launcher
