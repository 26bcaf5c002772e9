/*
 * Makes a P-256 key and a self-signed X.509 certificate in memory, then writes both as PEM files.
 * The fields and extensions are filled in before signing, since the signature covers them. Smart
 * pointers own the OpenSSL objects, so the early returns need no cleanup code.
 */
#include "tests/support/http_test_cert.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "util/owner.h"

namespace testsupport {

namespace {

using PKey = _Util::_TSmartPtrEX<EVP_PKEY>;
using Cert = _Util::_TSmartPtrEX<X509>;
using Bio = _Util::_TSmartPtrEX<BIO>;

void freeBio(BIO* b) {
    BIO_free(b);
}

// The certificate is passed as both issuer and subject, as fits a self-signed one. X509_add_ext()
// stores a copy, so `ext` still frees its own object; -1 appends at the end.
bool addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    _Util::_TSmartPtrEX<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value),
                                            &X509_EXTENSION_free);
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

}  // namespace

TestCertificate makeTestCertificate(const std::filesystem::path& dir) {
    PKey key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    Cert cert(X509_new(), &X509_free);
    if (!key || !cert)
        return {};
    // The field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from one hour ago, so a slightly slow clock still accepts it, until 24 hours from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    // CA:TRUE lets the certificate act as its own trust anchor, and the alternative names cover
    // both hosts that HttpServer::baseUrl() can return.
    if (!addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !addExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
        X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        return {};

    TestCertificate out{(dir / "test-cert.pem").string(), (dir / "test-key.pem").string()};
    Bio certBio(BIO_new_file(out.certFile.c_str(), "w"), &freeBio);
    Bio keyBio(BIO_new_file(out.keyFile.c_str(), "w"), &freeBio);
    if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1)
        return {};
    return out;
}

}  // namespace testsupport
