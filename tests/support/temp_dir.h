#pragma once
// A fresh directory for one test, removed with everything in it afterwards.
#include <filesystem>
#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The directory as a wide path with a trailing separator.
    std::wstring dir() const;
    // A wide path below the directory.
    std::wstring file(const std::string& relative) const;

private:
    std::filesystem::path path_;
};

// True when the tests can make symbolic links here (std::filesystem::create_symlink). Windows
// grants that only with a privilege, and neither the C++ runtime of mingw-w64 nor Wine makes
// them; tests of links skip there with SKIP_WITHOUT_SYMLINKS().
bool symlinksAvailable();
#define SKIP_WITHOUT_SYMLINKS()                                                          \
    if (!testsupport::symlinksAvailable())                                               \
    GTEST_SKIP() << "symbolic links cannot be made on this system (Windows without the " \
                    "privilege, mingw-w64's C++ runtime, Wine)"

// Whole-file helpers for fixtures.
void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

}  // namespace testsupport
