// Packages past the 32-bit limits of the zip format, published and installed: an entry above
// 4 GiB and more than 65,535 entries. The trees are made at test time (the large file sparse)
// and removed with the test's directory. Common tools must read the archives as well (POSIX
// only: the tools run through the shell).
#ifndef _WIN32
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tests/release/release_fixture.h"

namespace releasetest {
namespace {

// Exit status of a shell command; its output goes to `out`.
int runShell(const std::string& command, const fs::path& out) {
    const int status = std::system((command + " > '" + out.string() + "' 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class LargePackageTest : public ReleaseTest {
protected:
    // Publishes `source` as a package (level 1: the content is not what is tested) and checks
    // it with Info-ZIP, bsdtar and Python's zipfile; `pythonCheck` is the Python expression
    // that must hold for the open archive `z`.
    fs::path package(const fs::path& source, const std::string& pythonCheck) {
        const fs::path zip = path("package.zip");
        tools::ZipStats stats;
        std::string error;
        EXPECT_TRUE(
            tools::writeZipPackage(source, zip, tools::ZipAttributes::unixMode, 1, stats, error))
            << error;
        const fs::path log = path("tool.log");
        EXPECT_EQ(runShell("unzip -tqq '" + zip.string() + "'", log), 0) << readFile(log);
        EXPECT_EQ(runShell("bsdtar -tf '" + zip.string() + "' | wc -l", path("count")), 0)
            << readFile(path("count"));
        const std::string script =
            "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
            "sys.exit(0 if (" +
            pythonCheck + ") else 1)\n";
        std::ofstream(path("check.py")) << script;
        EXPECT_EQ(
            runShell("python3 '" + path("check.py").string() + "' '" + zip.string() + "'", log), 0)
            << readFile(log);
        return zip;
    }
    static std::string readFile(const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::uint64_t listedByBsdtar() { return std::stoull(readFile(path("count"))); }
};

TEST_F(LargePackageTest, SeventyThousandEntriesRoundTrip) {
    constexpr int kFiles = 70000;
    constexpr int kPerDirectory = 1000;
    const fs::path source = path("many");
    for (int d = 0; d < kFiles / kPerDirectory; ++d) {
        const fs::path dir = source / ("d" + std::to_string(d));
        fs::create_directories(dir);
        for (int f = 0; f < kPerDirectory; ++f)
            std::ofstream(dir / ("f" + std::to_string(f))) << d << '/' << f;
    }
    constexpr int kEntries = kFiles + kFiles / kPerDirectory;
    const fs::path zip =
        package(source, "len(z.infolist()) == " + std::to_string(kEntries) +
                            " and z.read('d69/f999') == b'69/999' and z.testzip() is None");
    EXPECT_EQ(listedByBsdtar(), static_cast<std::uint64_t>(kEntries));
    fs::remove_all(source);

    const fs::path out = unpack(zip, "installed");
    std::size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(out))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, static_cast<std::size_t>(kFiles));
    EXPECT_EQ(readFile(out / "d0" / "f0"), "0/0");
    EXPECT_EQ(readFile(out / "d69" / "f999"), "69/999");
}

// An entry of 5 GiB of zeros: a few megabytes of archive, the CRC checked over all of it.
TEST_F(LargePackageTest, EntryAboveFourGibibytesRoundTrips) {
    constexpr std::uint64_t kSize = 5ull << 30;
    const fs::path source = path("big");
    fs::create_directories(source);
    std::ofstream(source / "small.txt") << "small";
    { std::ofstream(source / "assets.pak").put('\0'); }
    fs::resize_file(source / "assets.pak", kSize);  // sparse: no disk space
    const fs::path zip =
        package(source, "z.getinfo('assets.pak').file_size == " + std::to_string(kSize) +
                            " and z.read('small.txt') == b'small'");
    EXPECT_EQ(listedByBsdtar(), 2u);
    fs::remove_all(source);

    const fs::path out = unpack(zip, "installed");
    EXPECT_EQ(fs::file_size(out / "assets.pak"), kSize);
    EXPECT_EQ(readFile(out / "small.txt"), "small");
    fs::remove_all(out);

    // A flipped byte in the last gibibyte's data fails the entry and leaves no file.
    std::fstream f(zip, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(fs::file_size(zip) * 9 / 10));
    f.put('\x5A');
    f.close();
    fs::create_directories(out);
    const std::wstring dir = tools::widePath(out) + L"/";
    const Launcher::RESULT_CODE r = Launcher::unzipPackage(
        tools::widePath(zip).c_str(), dir.c_str(), Launcher::launcherDir(), nullptr);
    EXPECT_TRUE(r == Launcher::FAIL_TO_READ_ZIP_ITEM) << Launcher::ResultCodeName(r);
    EXPECT_FALSE(fs::exists(out / "assets.pak"));
}

}  // namespace
}  // namespace releasetest
#endif  // _WIN32
