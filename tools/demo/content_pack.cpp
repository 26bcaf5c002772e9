// The game's asset pack: reproducible pseudo-random blocks, a sixteenth of them depending on
// the version.
#include <cstdio>
#include <vector>

#include "core/strings.h"
#include "platform/files.h"
#include "tools/demo/content.h"
#include "util/fnv.h"
#include "util/owner.h"

namespace demo {
namespace {

// Sixteen blocks make one MiB, so a pack's block count is sixteen times its size in MiB.
constexpr std::size_t kBlockBytes = 64 * 1024;
constexpr std::uint64_t kVersionedStride = 16;
constexpr const char* kWords[] = {"stone ", "river ", "tower ", "ember ", "north ", "quest ",
                                  "amber ", "gate ",  "wolf ",  "salt ",  "crown ", "mist ",
                                  "\n",     "level ", "spawn ", "door "};

// Advances the caller's state on each call, so one seed always yields the same sequence; the packs
// are reproducible because of this.
std::uint64_t splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void fillBlock(std::vector<char>& block, std::uint64_t seed, bool compressible) {
    std::uint64_t state = seed;
    std::size_t i = 0;
    if (!compressible) {
        // Each draw fills eight bytes, lowest byte first, so the output does not depend on the
        // host's byte order. The block size is a multiple of eight, which leaves no tail unfilled.
        for (; i + 8 <= block.size(); i += 8) {
            const std::uint64_t v = splitmix(state);
            for (int b = 0; b < 8; ++b)
                block[i + b] = static_cast<char>(v >> (8 * b));
        }
        return;
    }
    while (i < block.size()) {
        const char* word = kWords[splitmix(state) % (sizeof(kWords) / sizeof(kWords[0]))];
        // The last word is cut off where the block ends, so the block is filled exactly.
        for (const char* p = word; *p && i < block.size(); ++p)
            block[i++] = *p;
    }
}

}  // namespace

bool writeAssetPack(const std::filesystem::path& file, const std::string& version,
                    std::uint64_t mebibytes, bool compressible) {
    const std::u8string text = file.u8string();
    const std::wstring wide = Launcher::fromUtf8(std::string(text.begin(), text.end()));
    _Util::FilePtr out(platform::openFile(wide, "wb"));
    if (!out)
        return false;
    const std::uint64_t versionSeed = _Util::fnv1a32(version.data(), version.size());
    const std::uint64_t blocks = mebibytes * (1024 * 1024 / kBlockBytes);
    std::vector<char> block(kBlockBytes);
    for (std::uint64_t i = 0; i < blocks; ++i) {
        // The version's hash chooses which of the sixteen places varies: a remainder of 5 picks
        // the blocks 5, 21, 37 and so on.
        const bool versioned = i % kVersionedStride == versionSeed % kVersionedStride;
        // Ordinary blocks are seeded by their index alone and so are equal in every version. In a
        // versioned block the index sits above the 32 bits of the hash, which keeps the blocks of
        // one pack different from each other.
        fillBlock(block, versioned ? (i << 32) ^ versionSeed : i, compressible);
        if (std::fwrite(block.data(), 1, block.size(), out.get()) != block.size())
            return false;
    }
    // Buffered bytes may reach the disk only on closing, so the result of the close decides about
    // success.
    return out.close();
}

}  // namespace demo
