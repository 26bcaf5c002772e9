#pragma once
// Whole-file reading and writing of the documents the launcher keeps: the one reader and the
// one writer of whole files.
#include <cstddef>
#include <string>

namespace Launcher {

// Reads the whole file into `out`. False (and `out` empty) when the file cannot be opened or
// read, or holds more than `maxBytes`. Reports nothing to the file-error sink: a missing file
// is an ordinary answer here.
bool readFileText(const wchar_t* path, std::size_t maxBytes, std::string& out);

// Replaces the file at `path` with the `size` bytes at `data`, creating missing parent
// directories. The bytes go to a temporary name in the same directory that is then renamed
// over `path`, so a crash leaves either the old or the new document, never a truncated one.
// False without touching the disk when `data` or `path` is null or `path` has 3 or fewer
// characters; false after leaving an empty file at `path` when `size` is 0; true only when
// every byte was written and the file was put in place. A file that already holds exactly
// these bytes is left as it is (true, nothing written).
bool writeFileBytes(const void* data, std::size_t size, const wchar_t* path);

}  // namespace Launcher
