#pragma once
// Generated content of the demonstration release: brand images and the game's asset pack.
#include <cstdint>
#include <filesystem>
#include <string>

namespace demo {

// Writes "Launcher_bg.bmp" (the splash background) and "favicon.ico" into `dir`, both
// with the picture's colours shifted by `variant`. False when a file cannot be written.
bool writeBrandImages(const std::filesystem::path& dir, int variant);

// Writes `mebibytes` MiB of pseudo-random bytes to `file`. The bytes depend on `version` in
// one block of every sixteen only, so that two versions' packs differ by a sixteenth and a
// patch between them is small. With `compressible` every block is text-like, as game data
// tends to be, instead of noise.
bool writeAssetPack(const std::filesystem::path& file, const std::string& version,
                    std::uint64_t mebibytes, bool compressible);

}  // namespace demo
