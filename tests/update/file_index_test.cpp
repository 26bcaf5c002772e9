// The file index document and the stamps the launcher keeps beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixture_release.h"
#include "tests/support/temp_dir.h"
#include "update/file_check.h"
#include "update/file_index.h"
#include "update/installed_files.h"

namespace {

using namespace Launcher;

// Checks two stored forms of a release's file list. One half builds JSON index texts, from a real
// ZIP or by hand through two small helpers, and feeds them to the parser, where a refused text
// must leave no entries behind. The other half saves file stamps in a temporary folder, loads them
// again and compares stamps with the files on disk to find the changed ones. The tests share no
// state beyond the constant digest.
const std::string kSha(64, 'a');

std::string indexWith(const std::string& file) {
    return R"({"file_index":1,"files":[)" + file + "]}";
}
// The entry's data starts at 48 and is 7 bytes long, so it ends at 55. A ZIP local header has 30
// fixed bytes, so from offset 10 it reaches 40, which leaves 8 bytes for the name. Keep paths that
// short, so that a refusal comes from the value under test.
std::string fileWith(const std::string& path, int method = 8) {
    return R"({"path":")" + path + R"(","size":5,"sha256":")" + kSha +
           R"(","offset":10,"data":48,"csize":7,"method":)" + std::to_string(method) +
           R"(,"crc":1,"time":2,"attr":3,"made":798})";
}

TEST(FileIndex, WrittenIndexReadsBack) {
    const std::string zip =
        testsupport::zipPackage({{"a.txt", "alpha"}, {"dir/b.bin", std::string(5000, 'b')}});
    const std::string text = testsupport::fileIndexOf(zip);
    FileIndex index;
    ASSERT_EQ(parseFileIndex(text.data(), text.size(), zip.size(), index), SUCCESS);
    ASSERT_EQ(index.files.size(), 2u);
    EXPECT_EQ(index.files[0].path, "a.txt");
    EXPECT_EQ(index.files[0].sha256, testsupport::sha256Hex("alpha"));
    EXPECT_EQ(index.files[1].size, 5000u);
    // Compares the whole text, so key order and number formatting have to survive the round trip
    // as well as the values.
    EXPECT_EQ(writeFileIndex(index), text);
    const ZipEntryInfo info = zipEntryOf(index.files[1]);
    EXPECT_EQ(indexEntryOf(info).offset, index.files[1].offset);
    EXPECT_EQ(info.uncompressedSize, 5000u);
}

TEST(FileIndex, DocumentsThatCannotBeTrustedAreRefused) {
    struct Case {
        const char* name;
        std::string text;
        // With 0 the end of the data is not held against a package: the good entry ends at 55 and
        // still passes. With 54 the same kind of entry is one byte too long, and with 55 it fits
        // exactly.
        std::uint64_t packageSize;
        RESULT_CODE expected;
    };
    // Each refused case differs from a valid entry in one respect. In "data inside the header",
    // 120 is only 20 bytes after the offset 100, less than the 30 fixed bytes of a local header.
    // The "short digest" entry has its data at 31, right behind 30 bytes and a one-letter name, so
    // only the digest is wrong.
    const Case cases[] = {
        {"good", indexWith(fileWith("a/b.txt")), 0, SUCCESS},
        {"not json", "{", 0, FAIL_TO_PARSE_JSON},
        {"other format", R"({"file_index":2,"files":[]})", 0, INVALID_FORMAT},
        {"no files", R"({"file_index":1})", 0, INVALID_FORMAT},
        {"leaves the folder", indexWith(fileWith("../x")), 0, INVALID_FORMAT},
        {"absolute", indexWith(fileWith("/etc/x")), 0, INVALID_FORMAT},
        {"drive", indexWith(fileWith("C:/x")), 0, INVALID_FORMAT},
        {"device name", indexWith(fileWith("CON")), 0, INVALID_FORMAT},
        {"empty path", indexWith(fileWith("")), 0, INVALID_FORMAT},
        {"short digest",
         R"({"file_index":1,"files":[{"path":"a","size":1,"sha256":"ab",)"
         R"("offset":0,"data":31,"csize":1,"method":0,"crc":0,"time":0,)"
         R"("attr":0,"made":0}]})",
         0, INVALID_FORMAT},
        {"data inside the header",
         R"({"file_index":1,"files":[{"path":"a","size":1,"sha256":")" + kSha +
             R"(","offset":100,"data":120,"csize":1,"method":8,"crc":0,"time":0,"attr":0,)"
             R"("made":0}]})",
         0, INVALID_FORMAT},
        {"past the package", indexWith(fileWith("a")), 54, INVALID_FORMAT},
        {"within the package", indexWith(fileWith("a")), 55, SUCCESS},
        {"method", indexWith(fileWith("a", 12)), 0, INVALID_FORMAT},
        {"size as text",
         R"({"file_index":1,"files":[{"path":"a","size":"1","sha256":")" + kSha +
             R"(","offset":0,"data":31,"csize":1,"method":8,"crc":0,"time":0,"attr":0,)"
             R"("made":0}]})",
         0, INVALID_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileIndex index;
        EXPECT_EQ(parseFileIndex(c.text.data(), c.text.size(), c.packageSize, index), c.expected);
        // A failed parse must not hand out entries it had read before it met the bad one.
        if (c.expected != SUCCESS) {
            EXPECT_TRUE(index.files.empty());
        }
    }
}

TEST(InstalledFiles, StampsReadBackAndBrokenOnesAreNotUsed) {
    testsupport::TempDir dir;
    const std::wstring path = (dir.path() / "app_game_files.stamps").wstring();
    InstalledFiles files;
    files.version = "2.0";
    files.packageSize = 1234;
    files.packageChecksum = std::string(64, 'c');
    // The first time has more digits than a double can hold exactly, so it must stay a 64-bit
    // integer on the way through the file. The second entry has a space in its path, a size of 0
    // and a negative time, all of which are valid.
    files.files = {{"a.txt", 5, 1700000000123456789}, {"dir/b c.bin", 0, -1}};
    ASSERT_TRUE(saveInstalledFiles(path, files));
    InstalledFiles read;
    ASSERT_TRUE(loadInstalledFiles(path, read));
    EXPECT_EQ(read.version, "2.0");
    EXPECT_EQ(read.packageSize, 1234);
    EXPECT_EQ(read.packageChecksum, files.packageChecksum);
    ASSERT_EQ(read.files.size(), 2u);
    EXPECT_EQ(read.files[0].modified, 1700000000123456789);
    EXPECT_EQ(read.files[1].path, "dir/b c.bin");

    files.version = "2.0\tx";
    EXPECT_FALSE(saveInstalledFiles(path, files)) << "a field with a tab is not stored";
    // In turn: a time that is not a number, a last line without its line break as a cut write
    // would leave it, and a format number other than 1.
    for (const std::string& broken :
         {std::string("launcher-file-stamps 1\nversion\t2.0\npackage\t1\tc\n5\tx\ta\n"),
          std::string("launcher-file-stamps 1\nversion\t2.0\npackage\t1\tc\n5\t1\ta"),
          std::string("launcher-file-stamps 2\nversion\t2.0\npackage\t1\tc\n")}) {
        testsupport::writeFile(dir.path() / "app_game_files.stamps", broken);
        EXPECT_FALSE(loadInstalledFiles(path, read)) << broken;
        // The object still held two files from the successful load above, so a failed load has to
        // clear it.
        EXPECT_TRUE(read.files.empty());
    }
}

TEST(InstalledFiles, TheQuickCheckOfManyFilesFindsEachChangedOneInOrder) {
    testsupport::TempDir dir;
    const std::wstring root = dir.path().wstring() + L"/";
    InstalledFiles files;
    std::vector<std::string> names;
    for (int i = 0; i < 4500; ++i) {
        names.push_back("d" + std::to_string(i % 7) + "/f" + std::to_string(i));
        testsupport::writeFile(dir.path() / names.back(), "x");
    }
    files.files = stampsOf(root, names);
    // The stamps keep the order of the names given; the positions used below depend on that.
    ASSERT_EQ(files.files[4499].path, names[4499]);
    EXPECT_EQ(files.files[4499].size, 1u);
    EXPECT_TRUE(quickCheck(files, root).empty());
    std::filesystem::remove(dir.path() / files.files[4499].path);
    // Growing the file from 1 to 2 bytes makes it differ by size, however coarse the file system's
    // times are.
    testsupport::writeFile(dir.path() / files.files[10].path, "xy");
    std::filesystem::remove(dir.path() / files.files[2600].path);
    // The path exists again, but as a folder, which must not pass for the file.
    std::filesystem::create_directory(dir.path() / files.files[2600].path);
    // The damage was done in the order 4499, 10, 2600; the result is ascending by position in the
    // list.
    EXPECT_EQ(quickCheck(files, root), (std::vector<std::size_t>{10, 2600, 4499}));
}

// An entry matches as the whole first part of the path, with either slash or nothing behind it. A
// longer name with the same beginning does not match, nor does the same name deeper in the tree.
TEST(InstalledFiles, KeptEntriesAreRecognisedInAnyCase) {
    const std::initializer_list<const wchar_t*> kept = {L"AA.Storage", L".rum"};
    EXPECT_TRUE(underKeptEntry("AA.Storage/save.dat", kept));
    EXPECT_TRUE(underKeptEntry("aa.storage\\x", kept));
    EXPECT_TRUE(underKeptEntry(".rum", kept));
    EXPECT_FALSE(underKeptEntry("AA.Storage2/x", kept));
    EXPECT_FALSE(underKeptEntry("data/AA.Storage/x", kept));
}

}  // namespace
