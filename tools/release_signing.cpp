// Ed25519 keys and detached document signatures of the publisher, through OpenSSL's EVP.
#include "tools/release_signing.h"

#include <openssl/crypto.h>
#include <openssl/pem.h>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "apply/file_io.h"
#include "core/base64.h"
#include "net/release_signature.h"
#include "platform/files.h"
#include "tools/release_publisher.h"
#include "update/brand_data.h"
#include "update/url_refresh.h"
#include "update/version_info.h"

namespace tools {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxKeyFileBytes = 16 * 1024;
constexpr std::size_t kMaxDocumentBytes = 16u * 1024u * 1024u;
constexpr std::int64_t kSecondsPerHour = 60 * 60;
constexpr std::int64_t kSecondsPerDay = 24 * kSecondsPerHour;
constexpr std::size_t kMaxSequenceFileBytes = 1024 * 1024;

class _Bio : public _Util::_TSmartPtrEX<BIO> {
public:
    // BIO_free returns an int, unlike the void free functions handed straight to the other owners,
    // so the lambda drops the result.
    explicit _Bio(BIO* bio) : _TSmartPtrEX(bio, [](BIO* b) { BIO_free(b); }) {}
};

class _MdContext : public _Util::_TSmartPtrEX<EVP_MD_CTX> {
public:
    // The allocation can fail and leave this owner empty, which is why sign() tests the context
    // before using it.
    _MdContext() : _TSmartPtrEX(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {}
};

class _KeyContext : public _Util::_TSmartPtrEX<EVP_PKEY_CTX> {
public:
    explicit _KeyContext(EVP_PKEY_CTX* ctx) : _TSmartPtrEX(ctx, &EVP_PKEY_CTX_free) {}
};

// The private key's text is wiped from memory when it is no longer needed.
class SecretText {
public:
    SecretText() = default;
    // A plain memset on a string about to be destroyed may be optimised away; OPENSSL_cleanse is
    // made not to be.
    ~SecretText() { OPENSSL_cleanse(text.data(), text.size()); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    std::string text;
};

std::wstring wide(const fs::path& p) {
    return widePath(p);
}

bool rawPublicKey(EVP_PKEY* key, std::string& out) {
    // `size` goes in as the room in `out` and comes back as the bytes written, so the comparison
    // after the call also refuses a key of another length.
    std::size_t size = Launcher::kEd25519PublicKeyBytes;
    out.assign(size, '\0');
    return EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(out.data()), &size) ==
               1 &&
           size == Launcher::kEd25519PublicKeyBytes;
}

// Creates `path` for the owner only before any byte goes in; fails when it exists. The
// creation is exclusive on every system (the C runtime of Windows ignores the "x" of fopen).
bool writePrivateFile(const fs::path& path, const std::string& bytes, std::string& error) {
    bool exists = false;
    platform::SysError err;
    std::FILE* raw = platform::createPrivateFile(wide(path), exists, err);
    if (!raw) {
        error = "cannot create " + path.string() +
                (exists ? " (it exists already)" : " for its owner only (" + err.text + ")");
        return false;
    }
    _Util::FilePtr file(raw);
    std::error_code ec;
    // The close is part of the test: fwrite may only have filled the stream's buffer, so a full
    // disk can first show when that buffer is flushed.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() || !file.close()) {
        // A partial file left behind would make the next generateSigningKey report that a key is
        // already there.
        fs::remove(path, ec);
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

std::int64_t systemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Ed25519 does its own hashing and takes the message in one piece, hence the null digest and the
// single EVP_DigestSign call without updates. On failure `out` still has its full length but holds
// no usable signature, so callers must go by the result.
bool sign(const SigningKey& key, const std::string& message, std::string& out) {
    _MdContext ctx;
    std::size_t size = Launcher::kEd25519SignatureBytes;
    out.assign(size, '\0');
    return ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.key.get()) == 1 &&
           EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1 &&
           size == Launcher::kEd25519SignatureBytes;
}

// The release tree of a document served at `urlPath`: the folder above the cdn/ or portal/
// folder the path starts from. Empty when the document does not lie there.
fs::path releaseTreeOf(const fs::path& document, const std::string& urlPath) {
    std::error_code ec;
    fs::path root = fs::absolute(document, ec).lexically_normal();
    const fs::path rel = fs::path(Launcher::documentUrlPath(urlPath)).relative_path();
    for (auto it = rel.begin(); it != rel.end(); ++it) {
        // A trailing slash gives an empty last component, which stands for no folder and must not
        // cost a step up.
        if (it->empty())
            continue;
        root = root.parent_path();
    }
    const fs::path name = root.filename();
    // The climb only counts components, so the names are checked by joining the path on again:
    // /r/cdn/x/y.json with the URL path /a/b.json also arrives at /r/cdn, but is refused here.
    if ((name != kCdnRootName && name != kPortalRootName) ||
        root / rel != fs::absolute(document, ec).lexically_normal())
        return fs::path();
    return root.parent_path();
}

// The sequence file's entries: URL path -> last sequence.
bool readSequences(const fs::path& file, std::map<std::string, std::int64_t>& out,
                   std::string& error) {
    out.clear();
    std::error_code ec;
    // No file means nothing was signed in this tree yet: the map stays empty and takeSequence
    // starts at 1. A file that exists but cannot be parsed is an error instead.
    if (!fs::exists(file, ec))
        return true;
    std::string text;
    rapidjson::Document doc;
    if (!Launcher::readFileText(wide(file).c_str(), kMaxSequenceFileBytes, text) ||
        doc.Parse(text.c_str()).HasParseError() || !doc.IsObject()) {
        // Starting again from 1 would reuse sequences that launchers have seen.
        error = "the sequence file " + file.string() + " is not readable; restore it";
        return false;
    }
    for (const auto& m : doc.GetObject())
        if (m.value.IsInt64())
            out[std::string(m.name.GetString(), m.name.GetStringLength())] = m.value.GetInt64();
    return true;
}

bool writeSequences(const fs::path& file, const std::map<std::string, std::int64_t>& sequences,
                    std::string& error) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    writer.StartObject();
    // The map is ordered by path, so the file's entries keep a stable order from one signature to
    // the next.
    for (const auto& [path, sequence] : sequences) {
        writer.Key(path.c_str(), static_cast<rapidjson::SizeType>(path.size()));
        writer.Int64(sequence);
    }
    writer.EndObject();
    const std::string text = std::string(buffer.GetString(), buffer.GetSize()) + "\n";
    if (!Launcher::writeFileBytes(text.data(), text.size(), wide(file).c_str())) {
        error = "cannot write " + file.string();
        return false;
    }
    return true;
}

// The sequence the next signature of `urlPath` carries, recorded before it is used.
bool takeSequence(const SigningOptions& options, const fs::path& document, const fs::path& sig,
                  const std::string& urlPath, std::int64_t& sequence, std::string& error) {
    const fs::path tree = releaseTreeOf(document, urlPath);
    if (tree.empty()) {
        error = "cannot sign " + document.string() + ": it is not at " + urlPath +
                " below the cdn/ or portal/ folder of a release tree";
        return false;
    }
    const fs::path file = tree / kSequenceFileName;
    std::map<std::string, std::int64_t> sequences;
    if (!readSequences(file, sequences, error))
        return false;
    const std::string path = Launcher::documentUrlPath(urlPath);
    // Zero stands for never signed, which makes the first automatic sequence 1. If the file says 5
    // and the signature beside the document says 7, `last` becomes 7: the automatic choice is then
    // 8, a requested 7 is refused, and a requested 10 is taken, with 11 to follow.
    std::int64_t last = sequences.count(path) ? sequences[path] : 0;
    // A signature beside the document counts too, should the sequence file have been lost.
    std::string existing;
    Launcher::DocumentSignature beside;
    // A missing or unparsable signature is no failure here; it just adds nothing to `last`.
    if (Launcher::readFileText(wide(sig).c_str(), Launcher::kMaxSignatureFileBytes, existing) &&
        Launcher::parseSignatureFile(existing, beside))
        last = std::max(last, beside.sequence);
    if (options.sequence != 0 && options.sequence <= last) {
        error = "sequence " + std::to_string(options.sequence) + " of " + path +
                " was used already (last " + std::to_string(last) + ")";
        return false;
    }
    sequence = options.sequence != 0 ? options.sequence : last + 1;
    // The file is written before anything is signed. If a later step fails, a number is skipped,
    // whereas the other order could give two signatures the same one.
    sequences[path] = sequence;
    return writeSequences(file, sequences, error);
}

std::string relativeUrlPath(const fs::path& root, const fs::path& file) {
    // The result is computed from the path text alone, without touching the disk. The generic form
    // gives forward slashes on Windows too, and u8string gives UTF-8 whatever the system's code
    // page: /r/cdn and /r/cdn/a/b.json yield /a/b.json.
    const std::u8string rel = file.lexically_relative(root).generic_u8string();
    return "/" + std::string(rel.begin(), rel.end());
}

}  // namespace

bool generateSigningKey(const fs::path& outDir, std::string& publicKey, std::string& error) {
    std::error_code ec;
    // The result is not looked at here; a folder that could not be made shows up when
    // writePrivateFile fails to create its file.
    fs::create_directories(outDir, ec);
    const fs::path privatePath = outDir / kPrivateKeyFileName;
    const fs::path publicPath = outDir / kPublicKeyFileName;
    // Either half of a pair is enough to stop, so a new private key never ends up beside an old
    // public one. The private file's exclusive creation covers one that appears after this check.
    if (fs::exists(privatePath, ec) || fs::exists(publicPath, ec)) {
        error = "a key is already in " + outDir.string() + "; not overwritten";
        return false;
    }
    _KeyContext ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* generated = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_keygen(ctx.get(), &generated) != 1) {
        error = "cannot generate an Ed25519 key";
        return false;
    }
    // Owned from here on, so the early returns below free the key.
    _Util::_TSmartPtrEX<EVP_PKEY> key(generated, &EVP_PKEY_free);
    std::string raw;
    _Bio bio(BIO_new(BIO_s_mem()));
    // The key is encoded into memory, not to a file by OpenSSL, so that writePrivateFile decides
    // how the file is created. The null cipher and passphrase give unencrypted PEM, which
    // loadSigningKey reads without a passphrase.
    if (!rawPublicKey(key.get(), raw) || !bio ||
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1) {
        error = "cannot encode the key";
        return false;
    }
    SecretText pem;
    char* data = nullptr;
    // `data` points into the BIO's own buffer and is valid only while `bio` lives; the assign
    // below makes the copy that SecretText wipes.
    const long size = BIO_get_mem_data(bio.get(), &data);
    pem.text.assign(data, static_cast<std::size_t>(size));
    if (!writePrivateFile(privatePath, pem.text, error))
        return false;
    publicKey = Launcher::base64Encode(raw);
    const std::string line = publicKey + "\n";
    if (!Launcher::writeFileBytes(line.data(), line.size(), wide(publicPath).c_str())) {
        // The pair is written whole or not at all: a private key left alone would also block the
        // next attempt at the check above.
        fs::remove(privatePath, ec);
        error = "cannot write " + publicPath.string();
        return false;
    }
    return true;
}

bool loadSigningKey(const fs::path& file, SigningKey& out, std::string& error) {
    SecretText pem;
    if (!Launcher::readFileText(wide(file).c_str(), kMaxKeyFileBytes, pem.text) ||
        pem.text.empty()) {
        error = "cannot read the signing key " + file.string();
        return false;
    }
    // The BIO reads the text in place instead of copying it, so `pem` must outlive `bio`.
    // Declaring it first ensures that, as locals are destroyed in reverse order.
    _Bio bio(BIO_new_mem_buf(pem.text.data(), static_cast<int>(pem.text.size())));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    // `out` is changed before the key is checked, so after a failure it may hold a key of another
    // type together with the old id; callers must not use it then.
    out.key = _Util::_TSmartPtrEX<EVP_PKEY>(key, &EVP_PKEY_free);
    std::string raw;
    // PEM can carry other key types, such as RSA, so the type is tested before the raw public key
    // is asked for.
    if (!out.key || EVP_PKEY_id(out.key.get()) != EVP_PKEY_ED25519 ||
        !rawPublicKey(out.key.get(), raw)) {
        error = "not an Ed25519 private key: " + file.string();
        return false;
    }
    out.keyId = Launcher::releaseKeyId(raw);
    out.publicKey = Launcher::base64Encode(raw);
    return true;
}

bool signatureExpiry(const SigningOptions& options, std::int64_t signedAt, std::int64_t& expiresAt,
                     std::string& error) {
    // The first option set wins: an absolute time, then hours, then days. Signing at 1000 with
    // hours 2 gives 1000 + 2 * 3600 = 8200, whatever `days` says.
    if (options.expiresAt != 0) {
        if (options.expiresAt <= signedAt ||
            options.expiresAt - signedAt > kMaxSignatureDays * kSecondsPerDay) {
            error = "the expiry time is after the signing time, within 3650 days";
            return false;
        }
        expiresAt = options.expiresAt;
    } else if (options.hours != 0) {
        if (options.hours < 1 || options.hours > kMaxSignatureHours) {
            // The figures in these messages are written out by hand and have to follow
            // kMaxSignatureHours and kMaxSignatureDays when those change.
            error = "the signature validity is 1..87600 hours";
            return false;
        }
        expiresAt = signedAt + options.hours * kSecondsPerHour;
    } else {
        // Days are the last resort and zero is refused, so a signature without an expiry cannot be
        // made. The range check also comes before the multiplication, which keeps the product
        // small.
        if (options.days < 1 || options.days > kMaxSignatureDays) {
            error = "the signature validity is 1..3650 days";
            return false;
        }
        expiresAt = signedAt + options.days * kSecondsPerDay;
    }
    return true;
}

bool signatureText(const SigningOptions& options, const std::string& bytes,
                   const std::string& urlPath, std::int64_t sequence, std::string& out,
                   std::string& error) {
    if (!options.key || !options.key->key) {
        error = "no signing key";
        return false;
    }
    if (sequence < 1) {
        error = "a signature needs a sequence of 1 or more";
        return false;
    }
    Launcher::DocumentSignature s;
    s.keyId = options.key->keyId;
    // A given `now` replaces the clock. Ed25519 signatures are deterministic, so fixed times, the
    // same sequence and the same bytes then give the same signatures again.
    s.signedAt = options.now > 0 ? options.now : systemSeconds();
    if (!signatureExpiry(options, s.signedAt, s.expiresAt, error))
        return false;
    s.sequence = sequence;
    s.path = Launcher::documentUrlPath(urlPath);
    // Both messages are built from `s`, so the key id, times, sequence and path must be filled in
    // before this point. If either signature fails, `out` is left untouched.
    if (!sign(*options.key, Launcher::signatureMessage(s, bytes), s.signature) ||
        !sign(*options.key, Launcher::sequencedSignatureMessage(s, bytes), s.sequencedSignature)) {
        error = "cannot sign " + s.path;
        return false;
    }
    out = Launcher::signatureFileText(s);
    return true;
}

bool writeSignature(const SigningOptions& options, const std::string& bytes,
                    const fs::path& document, const std::string& urlPath, std::string& error) {
    fs::path sig = document;
    // The suffix is appended to the full name and does not replace the extension; resignTree
    // relies on this when it strips the last extension to get back to the document.
    sig += Launcher::kSignatureSuffix;
    std::int64_t sequence = 0;
    std::string text;
    // The sequence comes first because it is part of what gets signed, and because takeSequence
    // still needs the old signature file that is overwritten below. `bytes` are signed as given:
    // the document itself is not read here, so they must be its exact contents.
    if (!takeSequence(options, document, sig, urlPath, sequence, error) ||
        !signatureText(options, bytes, urlPath, sequence, text, error))
        return false;
    if (!Launcher::writeFileBytes(text.data(), text.size(), wide(sig).c_str())) {
        error = "cannot write " + sig.string();
        return false;
    }
    return true;
}

bool signDocumentFile(const SigningOptions& options, const fs::path& document,
                      const std::string& urlPath, std::string& error) {
    std::string bytes;
    if (!Launcher::readFileText(wide(document).c_str(), kMaxDocumentBytes, bytes)) {
        error = "cannot read " + document.string();
        return false;
    }
    return writeSignature(options, bytes, document, urlPath, error);
}

bool resignTree(const SigningOptions& options, const fs::path& givenTree,
                std::vector<fs::path>& signedFiles, std::string& error) {
    std::error_code ec;
    const fs::path tree = fs::absolute(givenTree, ec);
    // document -> URL path
    std::map<fs::path, std::string> documents;
    for (const char* rootName : {kCdnRootName, kPortalRootName}) {
        const fs::path root = tree / rootName;
        if (!fs::is_directory(root, ec))
            continue;
        for (auto it = fs::recursive_directory_iterator(root, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const fs::path& p = it->path();
            if (!it->is_regular_file(ec) || p.extension() != Launcher::kSignatureSuffix)
                continue;
            fs::path document = p;
            document.replace_extension();
            // A signature whose document is gone is passed over.
            if (fs::is_regular_file(document, ec))
                documents[document] = relativeUrlPath(root, document);
        }
    }
    // The documents the launcher reads, also when they were never signed.
    std::string expanded;
    // filePathFor also fills `expanded` with the URL path to sign under; it is copied into the map
    // before the next call reuses the string. A document that does not exist is skipped, not
    // reported.
    if (auto p =
            filePathFor(tree / kPortalRootName, Launcher::kUrlConfigRequestTemplate, &expanded);
        p && fs::is_regular_file(*p, ec))
        documents[*p] = expanded;
    if (auto p = filePathFor(tree / kPortalRootName, Launcher::kRoutesPathTemplate, &expanded);
        p && fs::is_regular_file(*p, ec))
        documents[*p] = expanded;
    std::string ignored;
    // The configuration names the update documents. Its error text is dropped: if the result is
    // not a JSON object, the documents found so far are still signed.
    const std::string configText = urlConfigText(PublisherSources{}, tree, ignored);
    rapidjson::Document config;
    config.Parse(configText.c_str());
    if (config.IsObject() && config.HasMember("updates") && config["updates"].IsObject()) {
        for (Launcher::UPDATE kind :
             {Launcher::launcher, Launcher::app_loader, Launcher::app_game}) {
            const char* name = Launcher::updateKindName(kind);
            const auto& updates = config["updates"];
            // Membership is tested first because RapidJSON's operator[] asserts on a name that is
            // not there.
            if (!updates.HasMember(name) || !updates[name].IsString())
                continue;
            if (auto p = filePathFor(tree / kCdnRootName, updates[name].GetString(), &expanded);
                p && fs::is_regular_file(*p, ec))
                documents[*p] = expanded;
        }
    }
    if (documents.empty()) {
        error = "the release tree holds no document to sign: " + tree.string();
        return false;
    }
    signedFiles.clear();
    for (const auto& [document, urlPath] : documents) {
        // A requested options.sequence goes to each document in turn, so it must be above the last
        // one of them all. The first failure ends the run; the documents signed before it keep
        // their new signatures and are listed in `signedFiles`.
        if (!signDocumentFile(options, document, urlPath, error))
            return false;
        signedFiles.push_back(document);
    }
    return true;
}

}  // namespace tools
