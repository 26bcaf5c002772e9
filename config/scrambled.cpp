/*
 * Converts text to and from the scrambled form, and reads files in either form. XOR with one fixed
 * byte is its own inverse, so both directions use the same operation: 'A' (0x41) becomes 0xE6 and
 * back.
 */
#include "config/scrambled.h"

#include "apply/file_io.h"

namespace Launcher {

std::string scrambleText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += static_cast<char>(kScrambleByte);
    out += static_cast<char>(kScrambleFormatVersion);
    for (char c : text)
        out += static_cast<char>(static_cast<unsigned char>(c) ^ kScrambleByte);
    return out;
}

std::string unscrambleText(std::string_view bytes) {
    // The size test comes first, so an empty or one-byte input is returned as it is without
    // reading past its end.
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != kScrambleByte ||
        static_cast<unsigned char>(bytes[1]) != kScrambleFormatVersion)
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() - 2);
    for (size_t i = 2; i < bytes.size(); ++i)
        out += static_cast<char>(static_cast<unsigned char>(bytes[i]) ^ kScrambleByte);
    return out;
}

std::string readMaybeScrambled(const wchar_t* path) {
    std::string bytes;
    if (!readFileText(path, kMaxScrambledFileBytes, bytes))
        return std::string();
    return unscrambleText(bytes);
}

}  // namespace Launcher
