#pragma once
// The file index of a full package the publisher has just written, read back from the
// package with the launcher's own zip reader, so that every position in it is the one a
// launcher finds.
#include <filesystem>
#include <string>
#include <vector>

#include "update/file_index.h"

namespace tools {

// A file entry of the package and the SHA-256 of its content (taken while it was packaged).
struct PackagedFile {
    std::string name;  // as stored
    std::string sha256;
};

// Fills `out` with the entries of `files` (in the package's order; directories and links are
// left out of it), their records from the package's central directory and, from each one's
// local header, where its data begins. False with a message when the package cannot be read or
// a file has no record.
bool indexPackage(const std::filesystem::path& zip, const std::vector<PackagedFile>& files,
                  Launcher::FileIndex& out, std::string& error);

}  // namespace tools
