#pragma once
// The cipher of the identity record: AES-CBC with PKCS#7 padding, through OpenSSL (its text
// encoding is core/base64.h).
#include <cstddef>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "util/owner.h"

namespace Launcher {

// One OpenSSL cipher context, freed on every path.
class _CipherContext : public _Util::_TSmartPtrEX<EVP_CIPHER_CTX> {
public:
    _CipherContext() : _TSmartPtrEX(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free) {}
};

// AES-CBC; the variant follows the key length (16, 24 or 32 bytes; other lengths fail). The
// vector is 16 bytes. False on any failure, including bad padding on decryption.
bool aesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view plain,
                   std::string& out);
bool aesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view cipher,
                   std::string& out);

}  // namespace Launcher
