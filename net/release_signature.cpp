/*
 * Checks that a downloaded document was signed with a known Ed25519 key for its own path, is still
 * in date and is not older than one accepted before. ReleaseVerifier::check parses the signature
 * file, rebuilds the signed message from its fields and the document, verifies it and then
 * compares path, times and ledger. It does not write the ledger: the caller passes the accepted
 * fields to remember, which raises the entry of that path. The same message builders and
 * signatureFileText serve to produce a signature file. Two forms exist, with and without a
 * sequence number, and a sequence of 0 means the form without.
 */
#include "net/release_signature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <initializer_list>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "apply/file_io.h"
#include "config/json_parse.h"
#include "core/base64.h"
#include "util/hex.h"
#include "util/owner.h"

namespace Launcher {
namespace {

// Separates the signed bytes of this format from anything else a key might sign.
constexpr const char kMessagePrefix[] = "release-signature-v1\n";
// A prefix of its own keeps a signature of one form from verifying as the other, whose lines
// differ by the sequence.
constexpr const char kSequencedMessagePrefix[] = "release-signature-v2\n";
// Eight bytes of the digest give the 16 hex digits parseSignatureFile asks for.
constexpr std::size_t kKeyIdBytes = 8;
// The ledger holds one entry per document path the launcher fetches; a larger file is not one
// it wrote, and paths beyond the cap are not remembered.
constexpr std::size_t kMaxLedgerBytes = 64 * 1024;
constexpr std::size_t kMaxLedgerEntries = 256;
constexpr std::size_t kMaxPathBytes = 1024;

// Ties the key to EVP_PKEY_free, so every return path of ed25519Verify releases it.
class _PKey : public _Util::_TSmartPtrEX<EVP_PKEY> {
public:
    explicit _PKey(EVP_PKEY* key) : _TSmartPtrEX(key, &EVP_PKEY_free) {}
};

class _MdContext : public _Util::_TSmartPtrEX<EVP_MD_CTX> {
public:
    _MdContext() : _TSmartPtrEX(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {}
};

bool ed25519Verify(const std::string& rawKey, const std::string& signature,
                   const std::string& message) {
    // The sizes are checked before OpenSSL sees the buffers.
    if (rawKey.size() != kEd25519PublicKeyBytes || signature.size() != kEd25519SignatureBytes)
        return false;
    _PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(rawKey.data()),
                                          rawKey.size()));
    _MdContext ctx;
    // Both owners may hold null after a failed creation. No digest is named because Ed25519 hashes
    // the message itself; OpenSSL wants a null digest for it.
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // The message goes in by one call, since OpenSSL offers no piecewise update for Ed25519. Just
    // 1 means a match: 0 is a mismatch and a negative value an error, which a plain truth test
    // would accept.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';';
}

// `object` must be a JSON object, which the callers test first. The pointer leads into the
// document and is valid as long as that is unchanged.
const rapidjson::Value* member(const rapidjson::Value& object, const char* name) {
    auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

bool stringField(const rapidjson::Value& object, const char* name, std::string& out) {
    const rapidjson::Value* v = member(object, name);
    if (!v || !v->IsString())
        return false;
    // The stored length is used, so a NUL inside the string does not cut it short.
    out.assign(v->GetString(), v->GetStringLength());
    return true;
}

bool timeField(const rapidjson::Value& object, const char* name, std::int64_t& out) {
    const rapidjson::Value* v = member(object, name);
    // Refuses fractions, values beyond 64 bits and negatives. `out` is untouched on failure, and
    // readLedger counts on that to keep its defaults.
    if (!v || !v->IsInt64() || v->GetInt64() < 0)
        return false;
    out = v->GetInt64();
    return true;
}

bool signatureField(const rapidjson::Value& object, const char* name, std::string& out) {
    std::string text;
    if (!stringField(object, name, text))
        return false;
    out = base64Decode(text);
    // The length decides, so text that decodes to anything but a full signature is refused; `out`
    // may have been overwritten by then.
    return out.size() == kEd25519SignatureBytes;
}

}  // namespace

// Names a key by the start of its SHA-256 digest, in lower-case hex. An empty result means the
// digest failed.
std::string releaseKeyId(std::string_view rawPublicKey) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(rawPublicKey.data(), rawPublicKey.size(), digest, &size, EVP_sha256(),
                   nullptr) != 1 ||
        size < kKeyIdBytes)
        return std::string();
    return _Util::hexLower(digest, kKeyIdBytes);
}

bool parseReleasePublicKeys(std::string_view text, std::vector<ReleasePublicKey>& out,
                            std::string& error) {
    // Empty text, or separators alone, succeeds with no keys.
    out.clear();
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isSeparator(text[at]))
            ++at;
        std::size_t end = at;
        while (end < text.size() && !isSeparator(text[end]))
            ++end;
        // Reached when separators end the text and no further item follows.
        if (end == at)
            break;
        const std::string_view item = text.substr(at, end - at);
        const std::string raw = base64Decode(item);
        // One bad item drops the whole list, so a caller does not go on with part of its keys.
        if (raw.size() != kEd25519PublicKeyBytes) {
            error = "not a Base64 Ed25519 public key: " + std::string(item);
            out.clear();
            return false;
        }
        out.push_back(ReleasePublicKey{releaseKeyId(raw), raw});
        at = end;
    }
    return true;
}

namespace {

// The signed bytes: the prefix, each field on a line of its own, then the document.
std::string joinedMessage(const char* prefix, std::initializer_list<std::string> fields,
                          std::string_view document) {
    // Each field ends with a line break, so the split is unambiguous as long as no field contains
    // one; the document comes last and needs no end mark. For path a.json signed at 100 and
    // expiring at 200, the lines after the prefix are the key id, 100, 200 and a.json.
    std::string message = prefix;
    for (const std::string& field : fields) {
        message += field;
        message += '\n';
    }
    message.append(document.data(), document.size());
    return message;
}

}  // namespace

std::string signatureMessage(const DocumentSignature& fields, std::string_view document) {
    return joinedMessage(kMessagePrefix,
                         {fields.keyId, std::to_string(fields.signedAt),
                          std::to_string(fields.expiresAt), fields.path},
                         document);
}

// The sequence stands between the expiry and the path. Signer and verifier must build the same
// bytes, so changing the order or a separator invalidates every signature already made.
std::string sequencedSignatureMessage(const DocumentSignature& fields, std::string_view document) {
    return joinedMessage(
        kSequencedMessagePrefix,
        {fields.keyId, std::to_string(fields.signedAt), std::to_string(fields.expiresAt),
         std::to_string(fields.sequence), fields.path},
        document);
}

std::string signatureFileText(const DocumentSignature& signature) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    writer.StartObject();
    writer.Key("key_id");
    writer.String(signature.keyId.c_str());
    writer.Key("signed_at");
    writer.Int64(signature.signedAt);
    writer.Key("expires_at");
    writer.Int64(signature.expiresAt);
    // Leaving the key out matters: parseSignatureFile refuses a sequence below 1 instead of
    // reading it as none.
    if (signature.sequence > 0) {
        writer.Key("sequence");
        writer.Int64(signature.sequence);
    }
    writer.Key("path");
    writer.String(signature.path.c_str());
    // A signature with a sequence may come without the older one.
    if (!signature.signature.empty()) {
        writer.Key("signature");
        writer.String(base64Encode(signature.signature).c_str());
    }
    if (signature.sequence > 0) {
        writer.Key("sequenced_signature");
        writer.String(base64Encode(signature.sequencedSignature).c_str());
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

bool parseSignatureFile(std::string_view text, DocumentSignature& out) {
    // The size is limited before the JSON parser does any work.
    if (text.empty() || text.size() > kMaxSignatureFileBytes)
        return false;
    rapidjson::Document doc;
    if (!parseJson(doc, text.data(), text.size()) || !doc.IsObject())
        return false;
    // Fields are gathered in a local, so `out` keeps its value when any test below fails.
    DocumentSignature s;
    if (!stringField(doc, "key_id", s.keyId) || !timeField(doc, "signed_at", s.signedAt) ||
        !timeField(doc, "expires_at", s.expiresAt) || !stringField(doc, "path", s.path))
        return false;
    // Either form, or both; a sequence comes with its signature.
    const bool sequenced = member(doc, "sequence") != nullptr;
    // 0 marks the older form in check and signatureFileText, so a written sequence starts at 1.
    if (sequenced && (!timeField(doc, "sequence", s.sequence) || s.sequence < 1 ||
                      !signatureField(doc, "sequenced_signature", s.sequencedSignature)))
        return false;
    // Without its number the sequenced signature could not be checked, so the file is refused, not
    // read as the older form.
    if (!sequenced && member(doc, "sequenced_signature"))
        return false;
    const bool older = member(doc, "signature") != nullptr;
    // A field that is present must decode even where the other form would do, and a file with
    // neither form is refused.
    if ((older && !signatureField(doc, "signature", s.signature)) || (!older && !sequenced))
        return false;
    // check compares key ids as text, so just the spelling releaseKeyId produces is let through.
    if (s.keyId.size() != 2 * kKeyIdBytes ||
        s.keyId.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    // A line break in the path would let two field sets share one message.
    if (s.path.empty() || s.path.size() > kMaxPathBytes ||
        s.path.find_first_of("\r\n") != std::string::npos)
        return false;
    out = std::move(s);
    return true;
}

std::string documentUrlPath(std::string_view relativePath) {
    // Without a query or fragment the search gives npos and substr takes the whole path;
    // "news/list.json?v=3" gives "news/list.json".
    return std::string(relativePath.substr(0, relativePath.find_first_of("?#")));
}

std::string signatureRelativePath(std::string_view relativePath) {
    const std::size_t split = relativePath.find_first_of("?#");
    std::string out(relativePath.substr(0, split));
    // The suffix belongs to the path, so it goes before the query: for "a.json?v=3" it lands
    // between "a.json" and "?v=3".
    out += kSignatureSuffix;
    if (split != std::string_view::npos)
        out.append(relativePath.substr(split));
    return out;
}

const char* verdictName(SignatureVerdict verdict) {
    switch (verdict) {
        case SignatureVerdict::valid:
            return "valid";
        case SignatureVerdict::missing:
            return "missing";
        case SignatureVerdict::malformed:
            return "malformed";
        case SignatureVerdict::unknownKey:
            return "unknown_key";
        case SignatureVerdict::invalid:
            return "invalid";
        case SignatureVerdict::otherDocument:
            return "other_document";
        case SignatureVerdict::expired:
            return "expired";
        case SignatureVerdict::replayed:
            return "replayed";
        case SignatureVerdict::signedAhead:
            return "signed_in_future";
    }
    // Reached by a value outside the enumerators alone, as each of them returns above.
    return "invalid";
}

ReleaseVerifier::ReleaseVerifier(std::vector<ReleasePublicKey> keys, std::wstring ledgerPath,
                                 Clock now)
    : keys_(std::move(keys)), ledgerPath_(std::move(ledgerPath)), now_(std::move(now)) {}

std::string ReleaseVerifier::keyIdOf(std::string_view signatureText) {
    DocumentSignature s;
    // No signature is verified here: the id is what the file claims, good for choosing a key but
    // no proof of who signed.
    return parseSignatureFile(signatureText, s) ? s.keyId : std::string();
}

std::map<std::string, ReleaseVerifier::Accepted> ReleaseVerifier::readLedger() const {
    std::map<std::string, Accepted> out;
    std::string text;
    // With no ledger to read, as on a first run, the map is empty and no path counts as seen.
    if (ledgerPath_.empty() || !readFileText(ledgerPath_.c_str(), kMaxLedgerBytes, text))
        return out;
    rapidjson::Document doc;
    if (!parseJson(doc, text.data(), text.size()) || !doc.IsObject())
        return out;
    for (const auto& m : doc.GetObject()) {
        if (out.size() >= kMaxLedgerEntries)
            break;
        Accepted entry;
        // A bare number is a signing time, as the launchers before sequences wrote it.
        if (m.value.IsInt64()) {
            entry.signedAt = m.value.GetInt64();
        } else if (m.value.IsObject()) {
            // The results are ignored on purpose of the defaults: a missing or negative field
            // leaves its default, and the other one still counts.
            timeField(m.value, "sequence", entry.sequence);
            timeField(m.value, "signed_at", entry.signedAt);
        } else {
            continue;
        }
        out[std::string(m.name.GetString(), m.name.GetStringLength())] = entry;
    }
    return out;
}

SignatureVerdict ReleaseVerifier::check(std::string_view urlPath, std::string_view document,
                                        std::string_view signatureText,
                                        DocumentSignature* accepted) const {
    if (signatureText.empty())
        return SignatureVerdict::missing;
    DocumentSignature s;
    if (!parseSignatureFile(signatureText, s))
        return SignatureVerdict::malformed;
    const ReleasePublicKey* key = nullptr;
    for (const ReleasePublicKey& k : keys_)
        if (k.id == s.keyId)
            key = &k;
    if (!key)
        return SignatureVerdict::unknownKey;
    // A file that carries both forms is judged by the sequenced signature alone. The path and
    // times below are compared after this step, so those verdicts speak of signed values, not of
    // what a server merely wrote.
    const bool verified =
        s.sequence > 0
            ? ed25519Verify(key->raw, s.sequencedSignature, sequencedSignatureMessage(s, document))
            : ed25519Verify(key->raw, s.signature, signatureMessage(s, document));
    if (!verified)
        return SignatureVerdict::invalid;
    // The signature covers the path, so a genuine document served under another address is told
    // apart here. The query is cut from the requested path, as it is not part of the signed one.
    if (s.path != documentUrlPath(urlPath))
        return SignatureVerdict::otherDocument;
    const std::int64_t now = now_();
    // The expiry second itself is already too late: with expiresAt 200, 199 passes and 200 does
    // not.
    if (now >= s.expiresAt)
        return SignatureVerdict::expired;
    // A local clock that runs behind is tolerated up to the limit, and a signing time exactly that
    // far ahead still passes.
    if (s.signedAt > now && s.signedAt - now > kMaxSignedAheadSeconds)
        return SignatureVerdict::signedAhead;
    {
        // Keeps this object's remember from rewriting the file during the read. The ledger is read
        // anew for each check, so what was remembered last counts.
        std::lock_guard lock(mutex_);
        const auto ledger = readLedger();
        auto it = ledger.find(s.path);
        if (it != ledger.end()) {
            // With sequence 7 remembered, 6 is a replay, and so is a file without a sequence,
            // while 7 passes, so an unchanged document can be fetched again. With no sequence
            // remembered, a file without one is compared by signing time, and a file with one
            // passes.
            const Accepted& seen = it->second;
            // A path that came with a sequence once takes no file of the older form again.
            const bool older = s.sequence > 0 ? s.sequence < seen.sequence
                                              : seen.sequence > 0 || s.signedAt < seen.signedAt;
            if (older)
                return SignatureVerdict::replayed;
        }
    }
    // Filled for a valid verdict alone; these are the fields to hand to remember.
    if (accepted)
        *accepted = std::move(s);
    return SignatureVerdict::valid;
}

bool ReleaseVerifier::remember(const DocumentSignature& accepted) {
    // Held from the read to the write, or two threads could each write back a ledger lacking the
    // other's entry.
    std::lock_guard lock(mutex_);
    auto ledger = readLedger();
    auto it = ledger.find(accepted.path);
    // Neither value would rise, so the file is left as it is and the call counts as done.
    if (it != ledger.end() && it->second.sequence >= accepted.sequence &&
        it->second.signedAt >= accepted.signedAt)
        return true;
    // A full ledger takes no new path, but the entries it has can still rise.
    if (it == ledger.end() && ledger.size() >= kMaxLedgerEntries)
        return false;
    Accepted& entry = ledger[accepted.path];
    // Each value rises on its own, so neither moves back: sequence 5 signed at 200, then 6 signed
    // at 150, leaves 6 and 200.
    entry.sequence = std::max(entry.sequence, accepted.sequence);
    entry.signedAt = std::max(entry.signedAt, accepted.signedAt);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    // The whole ledger is written again, which also turns entries that were bare numbers into
    // objects.
    for (const auto& [path, seen] : ledger) {
        writer.Key(path.c_str(), static_cast<rapidjson::SizeType>(path.size()));
        writer.StartObject();
        writer.Key("sequence");
        writer.Int64(seen.sequence);
        writer.Key("signed_at");
        writer.Int64(seen.signedAt);
        writer.EndObject();
    }
    writer.EndObject();
    return writeFileBytes(buffer.GetString(), buffer.GetSize(), ledgerPath_.c_str());
}

}  // namespace Launcher
