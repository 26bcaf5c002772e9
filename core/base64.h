#pragma once
// Base64 text of binary values (identity records, release keys and signatures), through
// OpenSSL.
#include <string>
#include <string_view>

namespace Launcher {

// Standard Base64 with "=" padding and no line breaks; always 4 * ceil(n / 3) characters.
std::string base64Encode(std::string_view bytes);
// Decodes a text whose length is a multiple of 4; one byte less for every trailing "=".
// "" for a text that is not Base64.
std::string base64Decode(std::string_view text);

}  // namespace Launcher
