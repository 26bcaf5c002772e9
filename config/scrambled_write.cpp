/*
 * Scrambles the text in memory first, then hands the complete bytes to writeFileBytes.
 */
#include "apply/file_io.h"
#include "config/scrambled.h"

namespace Launcher {

bool writeScrambledFile(const wchar_t* path, std::string_view text) {
    std::string bytes = scrambleText(text);
    return writeFileBytes(bytes.data(), bytes.size(), path);
}

}  // namespace Launcher
