// bench_apply_rtp PATCH DEST_DIR: one applyRTP run, for timing from outside.
#include <cstdio>

#include "apply/rtpatch.h"
#include "core/strings.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_apply_rtp PATCH DEST_DIR\n");
        return 2;
    }
    // The converted paths are temporaries that live until the whole call expression ends, so both
    // pointers stay valid during the run.
    const Launcher::RESULT_CODE r = Launcher::applyRTP(Launcher::fromUtf8(argv[1]).c_str(),
                                                       Launcher::fromUtf8(argv[2]).c_str());
    if (r != Launcher::SUCCESS) {
        std::fprintf(stderr, "applyRTP: %s\n", Launcher::ResultCodeName(r));
        // Status 1 means a failed run, 2 wrong usage.
        return 1;
    }
    return 0;
}
