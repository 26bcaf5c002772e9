#pragma once
// A temporary installation for one test process: the launcher's executable path, the
// application-data folder and the desktop point into it. The storage layout caches its
// folders for the process, so call installTestLayout() before anything computes a path.
#include <filesystem>

namespace testsupport {

struct TestLayout {
    std::filesystem::path root;
    std::filesystem::path launcher;  // directory of the launcher's executable
    std::filesystem::path appData;
    std::filesystem::path desktop;
};

const TestLayout& installTestLayout();

}  // namespace testsupport
