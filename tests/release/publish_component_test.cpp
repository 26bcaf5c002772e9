// Publishing components: what the launcher reads back from the tree (manifest, packages,
// patches), and what the publisher refuses to publish.
#include <gtest/gtest.h>

#include <minizip/unzip.h>

#include "apply/rtpatch.h"
#include "tests/release/release_fixture.h"
#include "tests/support/apply_fixtures.h"
#include "tests/support/fixture_release.h"
#include "tests/support/test_layout.h"
#include "update/checksum.h"

namespace releasetest {
namespace {

using Launcher::app_game;
using Launcher::app_loader;

// snapshotTree marks executables with "*"; the package's modes are checked on the archive.
std::map<std::string, std::string> contentOf(const fs::path& root) {
    auto tree = testsupport::snapshotTree(root);
    // Strips the marker so that trees compare by path and content alone; an unpacked file and its
    // source may differ in the executable bit.
    for (auto& [name, content] : tree)
        if (!content.empty() && content.back() == '*')
            content.pop_back();
    return tree;
}

// Together with game2() this covers the cases a patch has to handle: a file that stays the same,
// one that is edited, one that disappears and one that is added.
const std::map<std::string, std::string> kGame1 = {
    {"game.ini", "[game]\nlevel=1\n"},
    {"levels/one.txt", "level one\n"},
    {"levels/old.txt", "goes away in 1.0.1\n"},
    {"data/assets.pak", testsupport::randomBytes(200000, 1)},
};

std::map<std::string, std::string> game2() {
    auto tree = kGame1;
    tree.erase("levels/old.txt");
    tree["game.ini"] = "[game]\nlevel=2\n";
    tree["levels/two.txt"] = "level two\n";
    // Overwrites 64 bytes with 64 others, so the file keeps its 200000 bytes and differs just in
    // the range 1000 to 1063.
    tree["data/assets.pak"].replace(1000, 64, std::string(64, 'x'));
    return tree;
}

class PublishComponentTest : public ReleaseTest {};

TEST_F(PublishComponentTest, FirstVersionIsAFullPackageTheLauncherInstalls) {
    writeTree(path("g1"), kGame1);
    fs::create_directories(path("g1/saves"));  // an empty folder is part of the package
    const tools::ComponentReport report = publish(app_game, "1.0.0", path("g1"));

    EXPECT_EQ(report.manifestUrlPath, "/prod/global/updates/slate/app/game/app_game.json");
    EXPECT_EQ(report.manifest, tree() / "cdn/prod/global/updates/slate/app/game/app_game.json");
    // info refers into what readManifest returned, so that result is kept in a named variable for
    // as long as info is used.
    const auto manifest = readManifest(report);
    const Launcher::CUpdateINFO& info = *manifest;
    EXPECT_EQ(info.name, "app_game");
    EXPECT_EQ(info.version, "1.0.0");
    EXPECT_EQ(info.arch, "unified");
    // The release tree held no earlier version, so there is nothing to patch from.
    EXPECT_TRUE(info.from.empty());
    EXPECT_EQ(info.full.url, "/prod/global/updates/slate/app/game/1.0.0/app_game-1.0.0.zip");
    EXPECT_EQ(info.full.type, Launcher::CUpdateINFO::kTypeZip);
    const fs::path zip = cdnFile(info.full.url);
    ASSERT_TRUE(fs::is_regular_file(zip));
    EXPECT_EQ(info.full.size, static_cast<std::int64_t>(fs::file_size(zip)));
    EXPECT_EQ(Launcher::verifyChecksum(tools::widePath(zip), info.full.checksum),
              Launcher::SUCCESS);
    // verifyChecksum works from the recorded text, whatever kind of digest it names; this line
    // pins the kind to SHA-256.
    EXPECT_EQ(Launcher::parseChecksum(info.full.checksum).kind, Launcher::DigestKind::sha256);

    EXPECT_EQ(contentOf(unpack(zip, "installed")), contentOf(path("g1")));
    // Nothing of the staging is left beside the manifest.
    for (const auto& entry : fs::directory_iterator(report.manifest.parent_path()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

TEST_F(PublishComponentTest, EachLaterVersionPatchesEveryEarlierOne) {
    const fs::path cwd = fs::current_path();  // the patch library works in the target folder
    // A destructor restores the folder even when an ASSERT returns early. As a local object it
    // also runs before the fixture is torn down, so the process is no longer inside a temporary
    // folder that is about to be removed.
    struct Restore {
        fs::path dir;
        ~Restore() { fs::current_path(dir); }
    } restore{cwd};
    testsupport::installTestLayout();
    testsupport::installPatchLibrary();
    writeTree(path("g1"), kGame1);
    writeTree(path("g2"), game2());
    // Version three only adds a file to version two. The patch from 1.0.1 is therefore a pure
    // addition, while the one from 1.0.0 also edits two files, deletes one and adds a second.
    auto g3 = game2();
    g3["levels/three.txt"] = "level three\n";
    writeTree(path("g3"), g3);
    // The order matters: the publisher finds the earlier versions in the release tree, so each
    // call must come after the versions it is to patch from.
    publish(app_game, "1.0.0", path("g1"));
    publish(app_game, "1.0.1", path("g2"));
    const tools::ComponentReport report = publish(app_game, "1.1.0", path("g3"));

    const auto manifest = readManifest(report);
    const Launcher::CUpdateINFO& info = *manifest;
    EXPECT_EQ(info.version, "1.1.0");
    ASSERT_EQ(info.from.size(), 2u);
    for (const auto& [from, dir] :
         std::map<std::string, std::string>{{"1.0.0", "g1"}, {"1.0.1", "g2"}}) {
        SCOPED_TRACE(from);
        // A null result means the manifest offers no patch from that version; the assertion stops
        // the test before the pointer is used.
        const Launcher::CUpdateINFO::Item* patch = info.patchFrom(from);
        ASSERT_NE(patch, nullptr);
        EXPECT_EQ(patch->type, Launcher::CUpdateINFO::kTypeRtp);
        const fs::path file = cdnFile(patch->url);
        ASSERT_TRUE(fs::is_regular_file(file)) << patch->url;
        EXPECT_EQ(patch->size, static_cast<std::int64_t>(fs::file_size(file)));
        EXPECT_EQ(Launcher::verifyChecksum(tools::widePath(file), patch->checksum),
                  Launcher::SUCCESS);
        // An installation of the old version, patched by the launcher's library, is the new
        // version.
        const fs::path installed = unpack(
            cdnFile("/prod/global/updates/slate/app/game/" + from + "/app_game-" + from + ".zip"),
            "installed-" + from);
        // The patch changes the unpacked old version in place. For 1.0.0 the folder
        // installed-1.0.0 must end up with the content of g3, without levels/old.txt.
        EXPECT_EQ(Launcher::applyRTP(tools::widePath(file).c_str(),
                                     (tools::widePath(installed) + L"/").c_str(), nullptr),
                  Launcher::SUCCESS);
        EXPECT_EQ(contentOf(installed), contentOf(path("g3")));
    }
    // The earlier manifests' packages stay for the installations still on them.
    EXPECT_TRUE(fs::exists(
        cdnFile("/prod/global/updates/slate/app/game/1.0.1/app_game-1.0.0-to-1.0.1.rtp")));
}

TEST_F(PublishComponentTest, RefusalsLeaveThePublishedReleaseAsItWas) {
    SKIP_WITHOUT_SYMLINKS();
    writeTree(path("g1"), kGame1);
    writeTree(path("g2"), game2());
    const tools::ComponentReport first = publish(app_game, "1.0.0", path("g1"));
    // The manifest's bytes are kept so that each refusal can be shown to have left it untouched.
    const std::string manifest = testsupport::readFile(first.manifest);
    fs::create_directories(path("empty"));
    // A tree the patch builder cannot take (a link) fails the patch, so nothing is published.
    writeTree(path("linked"), game2());
    fs::create_symlink("game.ini", path("linked/settings.ini"));

    // Each case differs from a valid release in one respect, and error is a fragment of the
    // message, which shows that the refusal came for the intended reason.
    struct Case {
        const char* what;
        std::string version;
        fs::path source;
        std::string error;
    } cases[] = {
        {"published before", "1.0.0", path("g2"), "already published"},
        {"empty version", "", path("g2"), "empty"},
        {"leaves the folder", "1/../../x", path("g2"), "character"},
        {"blank", "1.0 1", path("g2"), "character"},
        {"hidden folder", ".1", path("g2"), "starts with"},
        {"query character", "1.0?x=1", path("g2"), "character"},
        {"too long", std::string(65, '1'), path("g2"), "longer"},
        {"no component folder", "1.0.1", path("missing"), "no component folder"},
        {"empty component", "1.0.1", path("empty"), "nothing to package"},
        {"patch cannot be made", "1.0.1", path("linked"), "patch from 1.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = publishError(app_game, c.version, c.source);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(testsupport::readFile(first.manifest), manifest);
        // Several cases fail only after a valid new version was given, so they must not leave its
        // folder behind. Names starting with a dot would be leftovers of the staging.
        EXPECT_FALSE(fs::exists(first.manifest.parent_path() / "1.0.1"));
        for (const auto& entry : fs::directory_iterator(first.manifest.parent_path()))
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
    // Without patches the same tree is published as a full package alone.
    tools::ComponentReport report;
    // This reuses 1.0.1, which would be refused as already published if one of the failed attempts
    // had left its folder. The false argument turns patches off, and an empty error text means
    // success.
    EXPECT_EQ(publishError(app_game, "1.0.1", path("linked"), false, &report), "");
    EXPECT_TRUE(readManifest(report)->from.empty());
}

TEST_F(PublishComponentTest, AFolderWithoutFullPackageGivesNoPatch) {
    writeTree(path("g1"), kGame1);
    writeTree(path("g2"), game2());
    publish(app_game, "1.0.0", path("g1"));
    const fs::path gameDir = tree() / "cdn/prod/global/updates/slate/app/game";
    // The folder is empty, so the version is found but has no package to build a patch from. It
    // must be reported as skipped without failing the release or costing the patch from 1.0.0.
    fs::create_directories(gameDir / "0.9");  // pruned: its package was removed
    const tools::ComponentReport report = publish(app_game, "1.0.1", path("g2"));
    EXPECT_EQ(report.skippedVersions, std::vector<std::string>{"0.9"});
    const auto info = readManifest(report);
    EXPECT_EQ(info->from.size(), 1u);
    EXPECT_NE(info->patchFrom("1.0.0"), nullptr);
}

// The app loader's manifest path and arch follow its executable, so the launcher's
// architecture check accepts what it installs.
TEST_F(PublishComponentTest, AppLoaderArchitectureComesFromItsExecutable) {
    auto elf = [](char cls) {
        // The literal is split because E is a hexadecimal digit and would otherwise be read as
        // part of the \x7f escape. Four magic bytes, the class byte and 59 zeros make the 64 bytes
        // of an ELF64 header; class 1 means 32-bit and 2 means 64-bit.
        std::string h =
            "\x7f"
            "ELF";
        h += cls;
        h += std::string(59, '\0');
        return h;
    };
    // The architecture comes from the file's content, whatever its .exe name suggests. One that is
    // given wins over it: the last case publishes a 64-bit executable as x86.
    struct Case {
        const char* what;
        std::string executable;
        std::string arch;  // given
        std::string expected;
    } cases[] = {
        {"64-bit", elf(2), "", "x64"},
        {"32-bit", elf(1), "", "x86"},
        {"given", elf(2), "x86", "x86"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = path("loader" + std::to_string(n));
        writeTree(dir, {{"ROviv.exe", c.executable}, {"version.txt", "1\n"}});
        tools::ComponentRelease release;
        release.kind = app_loader;
        // The number rises here, after the folder name has used it. Distinct versions are needed
        // because the last two cases share the x86 manifest: they publish 1.0.1 and 1.0.2 there,
        // and a repeated version would be refused.
        release.version = "1.0." + std::to_string(n++);
        release.sourceDir = dir;
        release.releaseTree = tree();
        release.arch = c.arch;
        tools::ComponentReport report;
        std::string error;
        ASSERT_TRUE(tools::publishComponent({}, release, report, error)) << error;
        EXPECT_EQ(report.arch, c.expected);
        EXPECT_EQ(report.manifestUrlPath, "/prod/global/updates/slate/app/loader/win/" +
                                              c.expected + "/CORVCOM/app_loader.json");
        EXPECT_EQ(readManifest(report)->arch, c.expected);
    }
}

// Entry attributes as the launcher's extraction reads them: the host in the high byte of
// version-made-by, a Unix mode in the high half of the external attributes, or DOS bits.
struct StoredEntry {
    unsigned host = 0;
    unsigned long attributes = 0;
    std::string content;
};

// Reads the archive with minizip, independently of the launcher's own reader. Entries are keyed by
// their stored name, so a folder is looked up with its trailing slash, as in "bin/".
std::map<std::string, StoredEntry> readEntries(const fs::path& zip) {
    std::map<std::string, StoredEntry> out;
    unzFile archive = unzOpen64(zip.string().c_str());
    EXPECT_NE(archive, nullptr);
    // ASSERT cannot be used in a function that returns a value, so a failed open is recorded above
    // and an empty map is returned.
    if (!archive)
        return out;
    for (int r = unzGoToFirstFile(archive); r == UNZ_OK; r = unzGoToNextFile(archive)) {
        unz_file_info64 info;
        char name[1024];
        unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        StoredEntry e;
        // The high byte of version-made-by is the host: 3 for Unix and 0 for DOS, so 0x031E gives
        // 3.
        e.host = static_cast<unsigned>(info.version >> 8);
        e.attributes = info.external_fa;
        if (unzOpenCurrentFile(archive) == UNZ_OK) {
            char buffer[4096];
            int n;
            // Zero ends the entry and a negative value is an error; either stops the loop. Reading
            // to the end is also what lets the close below compare the CRC, which minizip does not
            // do for a partly read entry.
            while ((n = unzReadCurrentFile(archive, buffer, sizeof buffer)) > 0)
                e.content.append(buffer, static_cast<size_t>(n));
            EXPECT_EQ(unzCloseCurrentFile(archive), UNZ_OK) << name;  // CRC checked here
        }
        out[name] = e;
    }
    unzClose(archive);
    return out;
}

TEST_F(PublishComponentTest, PackagesRecordUnixModesOrDosAttributes) {
    SKIP_WITHOUT_SYMLINKS();
    writeTree(path("c"), {{"bin/tool", "#!/bin/sh\n"}, {"readme.txt", "text"}});
    fs::permissions(path("c/bin/tool"), fs::perms(0755));
    // The read-only mode is there for both formats: it is kept as 0444 in the Unix package and
    // becomes the read-only bit in the DOS one.
    fs::permissions(path("c/readme.txt"), fs::perms(0444));
    fs::create_symlink("bin/tool", path("c/tool"));
    tools::ZipStats stats;
    std::string error;
    ASSERT_TRUE(tools::writeZipPackage(path("c"), path("unix.zip"), tools::ZipAttributes::unixMode,
                                       6, stats, error))
        << error;
    EXPECT_EQ(stats.files, 2u);
    EXPECT_EQ(stats.directories, 1u);
    EXPECT_EQ(stats.links, 1u);
    auto unix = readEntries(path("unix.zip"));
    ASSERT_EQ(unix.size(), 4u);
    EXPECT_EQ(unix["bin/"].host, 3u);
    // The high 16 bits are the Unix mode, file type included: 040755 is a folder with mode 0755,
    // and 0100755 a regular file with the same permissions.
    EXPECT_EQ(unix["bin/"].attributes >> 16, 040755u);
    EXPECT_EQ(unix["bin/tool"].attributes >> 16, 0100755u);
    EXPECT_EQ(unix["bin/tool"].content, "#!/bin/sh\n");
    EXPECT_EQ(unix["readme.txt"].attributes >> 16, 0100444u);
    // The shift binds tighter than the mask, which keeps just the file type; 0120000 is a symbolic
    // link. Its permission bits differ between systems and are not compared. The link's target is
    // stored as the entry's content.
    EXPECT_EQ(unix["tool"].attributes >> 16 & 0170000u, 0120000u);
    EXPECT_EQ(unix["tool"].content, "bin/tool");

    // DOS attributes cannot hold a link: without it, read-only and directory bits only.
    EXPECT_FALSE(tools::writeZipPackage(path("c"), path("dos.zip"), tools::ZipAttributes::dos, 6,
                                        stats, error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    fs::remove(path("c/tool"));
    ASSERT_TRUE(tools::writeZipPackage(path("c"), path("dos.zip"), tools::ZipAttributes::dos, 6,
                                       stats, error))
        << error;
    auto dos = readEntries(path("dos.zip"));
    EXPECT_EQ(dos["bin/"].host, 0u);
    // 0x10 marks a folder and 0x20 is the archive bit, to which read-only adds 1. The executable
    // mode of bin/tool has no DOS counterpart, so it looks like an ordinary file.
    EXPECT_EQ(dos["bin/"].attributes, 0x10u);
    EXPECT_EQ(dos["bin/tool"].attributes, 0x20u);
    EXPECT_EQ(dos["readme.txt"].attributes, 0x21u);  // read-only
}

// Files are deflated (and hashed for the file index) on worker threads ahead of their turn and
// written in path order: the archive and its index are the same byte for byte for any number
// of threads, a file too large to be deflated ahead included, and each entry reads back whole
// with its CRC.
TEST_F(PublishComponentTest, PackagesAreTheSameWhateverTheThreadCount) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 300; ++i) {
        // Sizes run from 0 to below 5000 and wrap: file 135 has 4995 bytes, file 136 has 32. Every
        // third file gets varied bytes and the others a repeated "abcde", so the time to deflate
        // them varies too.
        std::string content(static_cast<size_t>(i * 37 % 5000), 'a');
        for (size_t k = 0; k < content.size(); ++k)
            content[k] = static_cast<char>(i % 3 == 0 ? (k * 7919 + i) % 251 : 'a' + k % 5);
        files["d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin"] = content;
    }
    std::string large(17u << 20, '\0');
    for (size_t k = 0; k < large.size(); ++k)
        large[k] = static_cast<char>((k / 4096) % 3 == 0 ? k % 253 : 'x');
    // In path order this file falls between the entries of d2 and d4, so small files deflated
    // ahead surround the one that is not.
    files["d3/large.pak"] = large;
    files["empty.txt"] = "";
    writeTree(path("c"), files);

    std::string first, firstIndex;
    // One thread must come first: its archive becomes the reference for the other two.
    for (unsigned threads : {1u, 2u, 7u}) {
        SCOPED_TRACE(threads);
        const fs::path zip = path("t" + std::to_string(threads) + ".zip");
        tools::ZipStats stats;
        Launcher::FileIndex index;
        std::string error;
        // The first pass asks for no index and the others do, so equal archives also show that
        // building the index does not change the package.
        ASSERT_TRUE(tools::writeZipPackage(path("c"), zip, tools::ZipAttributes::unixMode, 6, stats,
                                           error, threads, threads == 1 ? nullptr : &index))
            << error;
        EXPECT_EQ(stats.files, files.size());
        const std::string bytes = testsupport::readFile(zip);
        if (first.empty())
            first = bytes;
        // A plain comparison inside EXPECT_TRUE keeps megabytes of binary data out of the failure
        // message.
        EXPECT_TRUE(bytes == first) << "the archive differs from the one of one thread";
        if (threads == 1)
            continue;  // the package without its index
        ASSERT_EQ(index.files.size(), files.size());
        const std::string text = Launcher::writeFileIndex(index);
        // The first index comes from the pass with two threads and is compared with that of seven.
        if (firstIndex.empty())
            firstIndex = text;
        EXPECT_EQ(text, firstIndex);
        for (const Launcher::FileIndexEntry& entry : index.files)
            EXPECT_EQ(entry.sha256, testsupport::sha256Hex(files.at(entry.path))) << entry.path;
    }
    // Reading one archive back is enough, because the loop has compared the bytes of all three.
    auto stored = readEntries(path("t7.zip"));
    for (const auto& [name, content] : files)
        EXPECT_TRUE(stored[name].content == content) << name;
}

TEST_F(PublishComponentTest, LinksTheLauncherWouldRefuseAreNotPackaged) {
    SKIP_WITHOUT_SYMLINKS();
    // The last target enters a, returns to the component's root and then climbs above it, so
    // looking at the start of the path alone would miss it.
    for (const char* target : {"../outside", "/etc/passwd", "a/../../b"}) {
        SCOPED_TRACE(target);
        writeTree(path("c"), {{"file", "x"}});
        // create_symlink throws if the link already exists, so each pass relies on writeTree
        // starting the folder afresh.
        fs::create_symlink(target, path("c/link"));
        tools::ZipStats stats;
        std::string error;
        EXPECT_FALSE(tools::writeZipPackage(path("c"), path("l.zip"),
                                            tools::ZipAttributes::unixMode, 6, stats, error));
        EXPECT_NE(error.find("outside the component"), std::string::npos) << error;
    }
}

TEST_F(PublishComponentTest, NamesWindowsCannotStoreAreNotPackaged) {
#ifdef _WIN32
    GTEST_SKIP() << "such files cannot be made on Windows";
#endif
    // The names cover device names, with an extension and inside a subfolder, then reserved
    // characters and a trailing dot or blank. The backslash is an ordinary character in a POSIX
    // file name but a separator on Windows.
    for (const char* name :
         {"CON.txt", "sub/aux", "a:b", "trail.", "blank ", "what?", "back\\slash"}) {
        SCOPED_TRACE(name);
        writeTree(path("c"), {{"file", "x"}});
        // Needed for "sub/aux"; in the other passes it is just an empty folder with an acceptable
        // name.
        fs::create_directories(path("c/sub"));
        testsupport::writeFile(path("c") / name, "x");
        tools::ZipStats stats;
        std::string error;
        EXPECT_FALSE(tools::writeZipPackage(path("c"), path("n.zip"),
                                            tools::ZipAttributes::unixMode, 6, stats, error));
        EXPECT_NE(error.find("a name Windows cannot store: "), std::string::npos) << error;
        // The message must give the path inside the component, so for the nested case the whole of
        // "sub/aux" is expected.
        EXPECT_NE(error.find(name), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace releasetest
