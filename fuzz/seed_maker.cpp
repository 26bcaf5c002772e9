// Writes the binary seeds of the zip and patch fuzz targets into a corpus folder, with the
// tests' zip writer and the patch builder: fuzz_seed_maker <fuzz/corpus>.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/apply_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport;

void writeZipSeeds(const fs::path& dir) {
    fs::create_directories(dir);
    // The mode values are octal Unix modes: 0100755 is a regular file with rwxr-xr-x. Zip keeps
    // them in the upper half of the external attributes, hence the shift by 16. The ELF string is
    // split because the hex escape would otherwise take the E as another digit.
    writeZip(dir / "files-and-folders.zip",
             {unixDirectory("bin/"),
              unixFile("bin/ROviv.exe",
                       "\x7f"
                       "ELF stub",
                       0100755),
              unixFile("data/readme.txt", std::string(200, 'r')),
              ZipEntrySpec{"data/stored.bin", randomBytes(64, 1), 3, 0100644u << 16, false, 0}});
    writeZip(dir / "link-inside.zip", {unixDirectory("lib/"), unixFile("lib/real.so", "so"),
                                       unixLink("lib/alias.so", "real.so")});
    // In DOS attributes 0x10 marks a directory and 0x01 a read-only file.
    writeZip(dir / "dos-attributes.zip",
             {dosEntry("Game/", "", 0x10), dosEntry("Game/config.ini", "[config]\n", 0x01)});
    writeZip(dir / "parent-escape.zip",
             {unixFile("ok.txt", "ok"), unixFile("../outside.txt", "x")});
    writeZip(dir / "absolute-link.zip", {unixLink("etc", "/etc")});
    // The order matters: the link l comes before l/x.txt, so an extractor working in archive order
    // meets the file when its parent is already a link.
    writeZip(dir / "write-through-link.zip",
             {unixDirectory("sub/"), unixLink("l", "sub"), unixFile("l/x.txt", "x")});
    // The content is five bytes, while the last field gives 1 MiB (1 << 20).
    writeZip(dir / "declared-size-mismatch.zip",
             {ZipEntrySpec{"big.bin", "short", 3, 0100644u << 16, false, 1u << 20}});
    writeZip(dir / "empty.zip", {});
}

bool writePatchSeeds(const fs::path& dir) {
    fs::create_directories(dir);
    TempDir work;
    // The two trees differ in each basic way: a.txt changes, gone.txt and the empty-dir folder
    // exist only in the old tree, and dir/b.bin only in the new one.
    const fs::path oldDir = work.path() / "old", newDir = work.path() / "new";
    writeFile(oldDir / "a.txt", "old text of a\n");
    writeFile(oldDir / "gone.txt", "removed\n");
    writeFile(oldDir / "empty-dir/.keep", "");
    writeFile(newDir / "a.txt", "new text of a, a little longer\n");
    writeFile(newDir / "dir/b.bin", randomBytes(300, 2));
    const fs::path patch = dir / "two-files.patch";
    if (runPatchBuilder(oldDir, newDir, patch) != 0)
        return false;
    const std::string bytes = readFile(patch);
    // Integer division keeps the first half, so a patch of 301 bytes is cut to 150.
    writeFile(dir / "truncated.patch", bytes.substr(0, bytes.size() / 2));
    std::string altered = bytes;
    // XOR with a non-zero value is certain to change the byte, while the file keeps its length.
    altered.back() = static_cast<char>(altered.back() ^ 0x5a);
    writeFile(dir / "altered-body.patch", altered);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const fs::path corpus = argv[1];
    writeZipSeeds(corpus / "unzip");
    if (!writePatchSeeds(corpus / "patch_reader")) {
        std::fprintf(stderr, "the patch builder failed\n");
        // Exit code 1 means the builder failed and 2 means wrong usage; the zip seeds are already
        // written by then.
        return 1;
    }
    return 0;
}
