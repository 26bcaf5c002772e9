#pragma once
// minizip's file functions for writing an archive: the open takes a wide path (passed through
// the file-name argument unchanged), and the archive's last few MiB stay in memory, so that
// going back to an entry's header costs no system call. The publisher and the tests'
// fixtures write zips with them.
#include <minizip/ioapi.h>

namespace Launcher {

void fillWidePathFileFunctions(zlib_filefunc64_def* functions);

}  // namespace Launcher
