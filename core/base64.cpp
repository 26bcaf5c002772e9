#include "core/base64.h"

#include <openssl/evp.h>

#include <cstddef>

#include "core/log.h"

namespace Launcher {
namespace {

// Inputs here are keys, signatures and identifiers of a few dozen bytes; the cap keeps every
// length an int.
constexpr std::size_t kMaxBase64Input = 1u << 20;

const unsigned char* bytesOf(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
    if (bytes.size() > kMaxBase64Input)
        return std::string();
    const std::size_t predicted = 4 * ((bytes.size() + 2) / 3);
    std::string text(predicted + 1, '\0');
    int got = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytesOf(bytes),
                              static_cast<int>(bytes.size()));
    if (got != static_cast<int>(predicted))
        logMessage("Whoops, encode predicted %d but we got %d", static_cast<int>(predicted), got);
    // The predicted length in every case; a short result stays zero-filled.
    text.resize(predicted);
    return text;
}

std::string base64Decode(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0 || text.size() > kMaxBase64Input)
        return std::string();
    std::string bytes(text.size() / 4 * 3 + 1, '\0');
    int got = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()), bytesOf(text),
                              static_cast<int>(text.size()));
    if (got <= 0)
        return std::string();
    std::size_t length = static_cast<std::size_t>(got);
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && length > 0; --i)
        --length;
    bytes.resize(length);
    return bytes;
}

}  // namespace Launcher
