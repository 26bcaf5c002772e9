#pragma once
// The scrambled text form of cached documents and of the telemetry payload: byte 0 is the
// scramble byte, byte 1 the format version, and every byte of the text follows XORed with
// the scramble byte. It hides the text from a casual look; it is not encryption.
#include <cstddef>
#include <string>
#include <string_view>

namespace Launcher {

// Shared by every writer and reader of the form.
inline constexpr unsigned char kScrambleByte = 0xA7;
inline constexpr unsigned char kScrambleFormatVersion = 0x01;
// Largest file readMaybeScrambled reads; a larger one reads as empty.
inline constexpr std::size_t kMaxScrambledFileBytes = 16u * 1024u * 1024u;

// The scrambled form of `text` (two header bytes, then the XORed text).
std::string scrambleText(std::string_view text);
// The text of a scrambled form; bytes that do not start with the two header bytes are
// returned unchanged (so a plain document is accepted as well).
std::string unscrambleText(std::string_view bytes);
// The whole file through unscrambleText; "" when the file is missing, empty or too large.
std::string readMaybeScrambled(const wchar_t* path);
// Writes the scrambled form of `text` as a whole-file rewrite (see writeFileBytes).
bool writeScrambledFile(const wchar_t* path, std::string_view text);

}  // namespace Launcher
