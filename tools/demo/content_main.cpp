// demo_content: generated files of the demonstration release.
//
//   demo_content images DIR [VARIANT]                 Launcher_bg.bmp and favicon.ico
//   demo_content pack FILE VERSION MIB [compressible] the game's asset pack
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/demo/content.h"

namespace {

// Upper limit of the MIB argument, itself still accepted: 8192 passes and 8193 gets the usage
// text.
constexpr unsigned long long kMaxPackMebibytes = 8192;

// Returns the exit status for wrong arguments, 2, so that callers can tell it from 1, a failed
// write.
int usage() {
    std::fprintf(stderr,
                 "usage: demo_content images DIR [VARIANT]\n"
                 "       demo_content pack FILE VERSION MIB [compressible]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return usage();
    const std::string command = argv[1];
    if (command == "images" && argc <= 4) {
        // atoi yields 0 for text that is not a number, the same as leaving the variant out.
        const int variant = argc == 4 ? std::atoi(argv[3]) : 0;
        if (!demo::writeBrandImages(argv[2], variant)) {
            std::fprintf(stderr, "demo_content: cannot write the images into %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (command == "pack" && (argc == 5 || argc == 6)) {
        char* end = nullptr;
        const unsigned long long mib = std::strtoull(argv[4], &end, 10);
        // A rest after the digits, as in "12x", is refused. Empty text parses as 0, and "-1" wraps
        // to a huge number, so the range check catches both.
        if (!end || *end || mib == 0 || mib > kMaxPackMebibytes)
            return usage();
        const bool compressible = argc == 6 && std::string(argv[5]) == "compressible";
        if (!demo::writeAssetPack(argv[2], argv[3], mib, compressible)) {
            std::fprintf(stderr, "demo_content: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    return usage();
}
