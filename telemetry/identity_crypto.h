#pragma once
// The cipher and text encoding of the identity record: AES-CBC with PKCS#7 padding and
// Base64, both through OpenSSL.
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

// Standard Base64 with "=" padding and no line breaks; always 4 * ceil(n / 3) characters.
std::string base64Encode(std::string_view bytes);
// Decodes a text whose length is a multiple of 4; one byte less for every trailing "=".
// "" for a text that is not Base64.
std::string base64Decode(std::string_view text);

}  // namespace Launcher
