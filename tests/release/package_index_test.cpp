// The file index the publisher writes beside a full package: what it lists, and that each
// entry's byte range of the package inflates to the file it names.
#include <gtest/gtest.h>

#include <zlib.h>

#include <set>

#include "apply/zip_archive.h"
#include "tests/release/release_fixture.h"
#include "tests/support/apply_fixtures.h"
#include "tests/support/fixture_release.h"
#include "update/checksum.h"
#include "update/file_index.h"

namespace releasetest {
namespace {

// The bytes of an entry's range, inflated as the launcher's repair does (raw deflate, no
// header), or as they are for a stored entry.
std::string entryContent(const std::string& zip, const Launcher::FileIndexEntry& entry) {
    const std::string raw =
        zip.substr(static_cast<std::size_t>(entry.data), static_cast<std::size_t>(entry.csize));
    if (entry.method == 0)
        return raw;
    std::string out(static_cast<std::size_t>(entry.size), '\0');
    z_stream s{};
    EXPECT_EQ(inflateInit2(&s, -MAX_WBITS), Z_OK);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    s.avail_in = static_cast<uInt>(raw.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END) << entry.path;
    EXPECT_EQ(s.avail_in, 0u) << entry.path << ": the range holds more than the stream";
    inflateEnd(&s);
    return out.substr(0, out.size() - s.avail_out);
}

class PackageIndexTest : public ReleaseTest {};

TEST_F(PackageIndexTest, ListsEveryFileOfThePackageWhereItsBytesLie) {
    const std::map<std::string, std::string> files = {
        {"game.ini", "[game]\n"},
        {"empty.txt", ""},
        {"data/assets.pak", testsupport::randomBytes(300000, 3)},
        {"data/text.txt", std::string(50000, 'a')},
        // Like a kept entry of the game: the launcher, not the index, decides what to skip.
        {"AA.Storage/save.dat", "player data"},
    };
    writeTree(path("g"), files);
    fs::create_directories(path("g/empty_dir"));
    const bool links = testsupport::symlinksAvailable();
    if (links)
        fs::create_symlink("game.ini", path("g/link.ini"));
    const tools::ComponentReport report = publish(Launcher::app_game, "1.0.0", path("g"));

    // The manifest's item names the document with its size and SHA-256.
    const auto info = readManifest(report);
    EXPECT_EQ(info->fullIndex.url,
              "/prod/global/updates/slate/app/game/1.0.0/app_game-1.0.0.files.json");
    const fs::path indexFile = cdnFile(info->fullIndex.url);
    ASSERT_TRUE(fs::is_regular_file(indexFile));
    const std::string text = testsupport::readFile(indexFile);
    EXPECT_EQ(info->fullIndex.size, static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(info->fullIndex.checksum, testsupport::sha256Hex(text));
    EXPECT_EQ(report.fullIndex.file, "app_game-1.0.0.files.json");

    const fs::path zipPath = cdnFile(info->full.url);
    const std::string zip = testsupport::readFile(zipPath);
    Launcher::FileIndex index;
    ASSERT_EQ(Launcher::parseFileIndex(text.data(), text.size(), zip.size(), index),
              Launcher::SUCCESS);
    std::set<std::string> listed;
    for (const Launcher::FileIndexEntry& entry : index.files) {
        SCOPED_TRACE(entry.path);
        listed.insert(entry.path);
        ASSERT_EQ(files.count(entry.path), 1u);
        const std::string content = entryContent(zip, entry);
        EXPECT_TRUE(content == files.at(entry.path));
        EXPECT_EQ(entry.size, content.size());
        EXPECT_EQ(entry.sha256, testsupport::sha256Hex(content));
    }
    std::set<std::string> expected;
    for (const auto& [name, content] : files)
        expected.insert(name);
    EXPECT_EQ(listed, expected);  // no directory, no link

    // The other fields are those of the package's central records.
    Launcher::ZipArchive archive;
    ASSERT_EQ(archive.open(tools::widePath(zipPath)), Launcher::kZipOk);
    std::size_t records = 0, next = 0;
    for (int r = archive.first(); r == Launcher::kZipOk; r = archive.next(), ++records) {
        const Launcher::ZipEntryInfo& record = archive.current();
        if (next == index.files.size() || record.name != index.files[next].path)
            continue;
        const Launcher::FileIndexEntry& entry = index.files[next++];
        const Launcher::ZipEntryInfo fromIndex = Launcher::zipEntryOf(entry);
        EXPECT_EQ(fromIndex.localHeaderOffset, record.localHeaderOffset) << entry.path;
        EXPECT_EQ(fromIndex.compressedSize, record.compressedSize) << entry.path;
        EXPECT_EQ(fromIndex.crc, record.crc) << entry.path;
        EXPECT_EQ(fromIndex.method, record.method) << entry.path;
        EXPECT_EQ(fromIndex.dosTime, record.dosTime) << entry.path;
        EXPECT_EQ(fromIndex.dosDate, record.dosDate) << entry.path;
        EXPECT_EQ(fromIndex.externalAttributes, record.externalAttributes) << entry.path;
        EXPECT_EQ(fromIndex.versionMadeBy, record.versionMadeBy) << entry.path;
    }
    EXPECT_EQ(next, index.files.size());
    // Files, the folders "data/", "AA.Storage/", "empty_dir/", and the link.
    EXPECT_EQ(records, files.size() + 3 + (links ? 1 : 0));
}

}  // namespace
}  // namespace releasetest
