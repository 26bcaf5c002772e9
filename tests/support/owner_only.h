#pragma once
// Whether only the current user may open a file: the form a secret's protection takes on the
// system under test.
#include <filesystem>

namespace testsupport {

// POSIX: the permission bits are exactly 0600. Windows: the file's access list is protected
// (nothing inherited from its folder) and has one entry, which allows the current user.
bool onlyTheOwnerMayOpen(const std::filesystem::path& file);

}  // namespace testsupport
