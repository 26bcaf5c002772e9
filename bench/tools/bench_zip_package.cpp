// Writes one full package of a folder with the publisher's zip writer, and its file index as
// the publisher does (hashed while packaged, positions read back, the document's text), for
// timing against zip and 7z: bench_zip_package SOURCE_DIR OUT_ZIP [THREADS] [LEVEL]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/release_publisher.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_zip_package SOURCE_DIR OUT_ZIP [THREADS] [LEVEL]\n");
        return 2;
    }
    const unsigned threads = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 0;
    const int level = argc > 4 ? std::atoi(argv[4]) : 6;
    tools::ZipStats stats;
    Launcher::FileIndex index;
    std::string error;
    if (!tools::writeZipPackage(argv[1], argv[2], tools::ZipAttributes::unixMode, level, stats,
                                error, threads, &index)) {
        std::fprintf(stderr, "bench_zip_package: %s\n", error.c_str());
        return 1;
    }
    return Launcher::writeFileIndex(index).empty() ? 1 : 0;
}
