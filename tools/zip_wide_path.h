#pragma once
// minizip's file functions with an open function that takes a wide path (passed through the
// file-name argument unchanged): the publisher and the tests' fixtures write zips with them.
#include <minizip/ioapi.h>

namespace Launcher {

void fillWidePathFileFunctions(zlib_filefunc64_def* functions);

}  // namespace Launcher
