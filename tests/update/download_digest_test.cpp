// The digest that follows a download: told what downloadToFile's attempts tell it, about a real
// file that changes between attempts as a download changes it.
#include "update/download_digest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/apply_fixtures.h"
#include "tests/support/fixture_release.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace Launcher;
namespace fs = std::filesystem;
using testsupport::sha256Hex;

class DownloadDigest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    const fs::path part = dir.path() / "p.zip.part";

    // Appends `bytes` to the file; when `told`, in chunks of uneven sizes (some larger than a
    // block) as the transfer's writes would report them.
    void write(CDownloadDigest& digest, const std::string& bytes, bool told = true) {
        {
            std::ofstream out(part, std::ios::binary | std::ios::app);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        if (!told)
            return;
        const DownloadHooks hooks = digest.hooks();
        const std::size_t sizes[] = {1, 4093, 700000, 16384, 3 * CDownloadDigest::kBlockBytes};
        for (std::size_t at = 0, i = 0; at < bytes.size(); ++i) {
            const std::size_t n = std::min(sizes[i % std::size(sizes)], bytes.size() - at);
            hooks.onBytes(bytes.data() + at, n);
            at += n;
        }
    }
    static void start(CDownloadDigest& digest, std::int64_t offset) {
        digest.hooks().onStart(offset);
    }
    static std::string hexOf(CDownloadDigest& digest, std::size_t length) {
        const FileDigest d = digest.digestOf(static_cast<std::int64_t>(length));
        return d.kind == DigestKind::sha256 ? d.hex : "(none)";
    }
};

TEST_F(DownloadDigest, FollowsEveryKindThroughMoreThanTheQueueHolds) {
    const std::string bytes = testsupport::randomBytes(
        CDownloadDigest::kBlocks * CDownloadDigest::kBlockBytes * 2 + 123, 5);
    const std::pair<DigestKind, std::string> kinds[] = {
        {DigestKind::sha256, sha256Hex(bytes)},
        {DigestKind::sha1, testsupport::sha1Hex(bytes)},
        {DigestKind::md5, testsupport::md5Hex(bytes)},
    };
    for (const auto& [kind, hex] : kinds) {
        fs::remove(part);
        CDownloadDigest digest(kind, part.wstring());
        start(digest, 0);
        write(digest, bytes);
        const FileDigest d = digest.digestOf(static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(d.kind, kind);
        EXPECT_EQ(d.hex, hex);
        EXPECT_EQ(digest.digestOf(static_cast<std::int64_t>(bytes.size()) - 1).kind,
                  DigestKind::none)
            << "not the file of that length";
    }
}

// Whatever an attempt starts from, the digest is of the whole file.
TEST_F(DownloadDigest, EveryAttemptStartsFromTheFilesOwnBytes) {
    const std::string a = testsupport::randomBytes(300000, 1);
    const std::string b = testsupport::randomBytes(200000, 2);
    const std::string half = b.substr(0, 5000);
    CDownloadDigest digest(DigestKind::sha256, part.wstring());
    start(digest, 0);
    write(digest, a);
    // A failed write left part of its chunk in the file; the next attempt continues after it.
    write(digest, half, false);
    start(digest, static_cast<std::int64_t>(a.size() + half.size()));
    write(digest, b);
    EXPECT_EQ(hexOf(digest, a.size() + half.size() + b.size()), sha256Hex(a + half + b));

    // The file is emptied for an attempt from scratch.
    fs::resize_file(part, 0);
    start(digest, 0);
    write(digest, b);
    EXPECT_EQ(hexOf(digest, b.size()), sha256Hex(b));
}

TEST_F(DownloadDigest, AResumedPartFileIsReadOnceAndContinued) {
    const std::string earlier = testsupport::randomBytes(1500000, 3);
    const std::string rest = testsupport::randomBytes(400000, 4);
    testsupport::writeFile(part, earlier);
    CDownloadDigest digest(DigestKind::sha256, part.wstring());
    start(digest, static_cast<std::int64_t>(earlier.size()));
    write(digest, rest);
    EXPECT_EQ(hexOf(digest, earlier.size() + rest.size()), sha256Hex(earlier + rest));
}

// A prefix that cannot be read leaves no digest (the file is then read when it is checked),
// until an attempt starts from an empty file.
TEST_F(DownloadDigest, AnUnreadablePrefixGivesNoDigest) {
    CDownloadDigest digest(DigestKind::sha256, part.wstring());
    start(digest, 10);
    write(digest, "0123456789abc");
    EXPECT_EQ(hexOf(digest, 13), "(none)");
    EXPECT_EQ(hexOf(digest, 10), "(none)");

    fs::resize_file(part, 0);
    start(digest, 0);
    write(digest, "abc");
    EXPECT_EQ(hexOf(digest, 3), sha256Hex("abc"));
}

}  // namespace
