/*
 * Encrypts and decrypts short strings with AES-CBC through one shared routine, where a flag
 * selects the direction. The key length picks the cipher, and the output is handed over only after
 * the final block succeeded, so a failed call leaves it empty.
 */
#include "telemetry/identity_crypto.h"

#include <climits>

#include "core/log.h"

namespace Launcher {
namespace {

constexpr size_t kIvBytes = 16;
constexpr size_t kBlockBytes = 16;
// Inputs here are identifiers of a few dozen bytes; the cap keeps every length an int.
constexpr size_t kMaxCipherInput = 1u << 20;

const EVP_CIPHER* cipherFor(size_t keyBytes) {
    switch (keyBytes) {
        case 16:
            return EVP_aes_128_cbc();
        case 24:
            return EVP_aes_192_cbc();
        case 32:
            return EVP_aes_256_cbc();
        default:
            return nullptr;
    }
}

const unsigned char* bytesOf(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

bool runCipher(bool encrypt, std::string_view key, std::string_view iv, std::string_view in,
               std::string& out) {
    // Cleared before the input is read, so `in` must not view the string passed as `out`.
    out.clear();
    const EVP_CIPHER* cipher = cipherFor(key.size());
    if (!cipher || iv.size() != kIvBytes || in.size() > kMaxCipherInput)
        return false;
    _CipherContext ctx;
    if (!ctx)
        return false;
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, bytesOf(key), bytesOf(iv), encrypt ? 1 : 0) !=
        1)
        return false;
    // Padding adds 1 to 16 bytes, so one extra block is always enough: 36 bytes become 48, and 32
    // also become 48.
    std::string buffer(in.size() + kBlockBytes, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(buffer.data());
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), dst, &written, bytesOf(in), static_cast<int>(in.size())) != 1)
        return false;
    int last = 0;
    // Writes the padded last block, or checks and strips the padding when decrypting. For 36 bytes
    // of plain text, the update wrote 32 and this adds 16.
    if (EVP_CipherFinal_ex(ctx.get(), dst + written, &last) != 1)
        return false;
    buffer.resize(static_cast<size_t>(written) + static_cast<size_t>(last));
    out.swap(buffer);
    return true;
}

}  // namespace

bool aesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view plain,
                   std::string& out) {
    return runCipher(true, key, iv, plain, out);
}

bool aesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view cipher,
                   std::string& out) {
    return runCipher(false, key, iv, cipher, out);
}

}  // namespace Launcher
