// bench_unzip_package ARCHIVE DEST_DIR: one unzipPackage run, for timing from outside.
#include <cstdio>
#include <string>

#include "apply/unzip.h"
#include "config/storage_layout.h"
#include "core/strings.h"
#include "platform/path.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_unzip_package ARCHIVE DEST_DIR\n");
        return 2;
    }
    std::wstring dest = Launcher::fromUtf8(argv[2]);
    // The destination is passed on with a trailing separator, added only when absent. An empty
    // argument becomes a lone separator, not the current directory.
    if (dest.empty() || dest.back() != platform::kPathSeparator)
        dest += platform::kPathSeparator;
    // The temporary archive path lives until the call returns, while dest is a named string
    // because it may be extended first.
    const Launcher::RESULT_CODE r = Launcher::unzipPackage(Launcher::fromUtf8(argv[1]).c_str(),
                                                           dest.c_str(), Launcher::launcherDir());
    if (r != Launcher::SUCCESS) {
        std::fprintf(stderr, "unzipPackage: %s\n", Launcher::ResultCodeName(r));
        return 1;
    }
    return 0;
}
