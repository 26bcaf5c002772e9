#pragma once
// Junctions (Windows' folder links, as `mklink /J` makes them) for tests of link handling.
#include <filesystem>
#include <string>

namespace testsupport {

// Makes `link` (which must not exist) a junction to the folder `target`. False with `why`
// where the system makes none (POSIX has no junctions; some Wine versions lack them).
bool makeJunction(const std::filesystem::path& link, const std::filesystem::path& target,
                  std::string& why);

}  // namespace testsupport
