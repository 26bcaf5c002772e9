// patch_builder: writes the directory patch that turns one release tree into another.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/patch_builder.h"

namespace {

// Returns the status itself, so main can write `return usage()` for every malformed command line:
// 2 stands for bad arguments, 1 for a failed build and 0 for success.
int usage() {
    std::fprintf(stderr,
                 "usage: patch_builder [--level N] [--threads N] OLD_DIR NEW_DIR PATCH_FILE\n"
                 "  --level N    zstd level of the payloads (1..22, default 19)\n"
                 "  --threads N  compression threads (default: up to 4)\n");
    return 2;
}

// Accepts only text that strtol consumes completely: "12x" stops at the x, and empty text leaves
// end equal to text. A number too large for long is clamped to the limit of long, which the range
// check then rejects. `out` is overwritten even when the result is false.
bool parseNumber(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    out = std::strtol(text, &end, 10);
    return end && *end == '\0' && end != text && out >= low && out <= high;
}

}  // namespace

int main(int argc, char** argv) {
    tools::PatchBuildOptions options;
    std::string positional[3];
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        long value = 0;
        // An option given as the last argument has no value, fails this test and reaches the usage
        // branch below through its leading dash.
        if ((arg == "--level" || arg == "--threads") && i + 1 < argc) {
            const bool level = arg == "--level";
            // The increment consumes the value, so the loop does not take it for a positional
            // argument.
            if (!parseNumber(argv[++i], level ? 1 : 1, level ? 22 : 256, value))
                return usage();
            if (level)
                options.level = static_cast<int>(value);
            else
                options.threads = static_cast<unsigned>(value);
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else if (count < 3) {
            positional[count++] = arg;
        } else {
            return usage();
        }
    }
    if (count != 3)
        return usage();
    tools::PatchBuildStats stats;
    std::string error;
    if (!tools::buildPatch(positional[0], positional[1], positional[2], options, stats, error)) {
        std::fprintf(stderr, "patch_builder: %s\n", error.c_str());
        return 1;
    }
    std::printf(
        "%s: %llu bytes; files added %u, patched %u, deleted %u, unchanged %u; directories "
        "made %u, removed %u\n",
        positional[2].c_str(), static_cast<unsigned long long>(stats.patchBytes), stats.added,
        stats.patched, stats.deleted, stats.unchanged, stats.dirsMade, stats.dirsRemoved);
    return 0;
}
