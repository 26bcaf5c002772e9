// Files are written by several threads at once: what ends up in the destination, the events
// and the failures must still be those of one entry after another, in archive order.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "apply/unzip.h"
#include "config/storage_layout.h"
#include "platform/path.h"
#include "platform/seam/platform_seam.h"
#include "tests/support/apply_fixtures.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_driver.h"

namespace Launcher {
namespace {

namespace fs = std::filesystem;
using testsupport::unixFile;
using testsupport::ZipEntrySpec;
using Tree = std::map<std::string, std::string>;

// Run with the calling thread alone (0), one worker and four.
class UnzipOrderTest : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        testsupport::takeQueuedEvents();
        dest = tmp.path() / "dest";
        fs::create_directories(dest);
        zip = tmp.path() / "package.zip";
    }
    void TearDown() override { testsupport::takeQueuedEvents(); }

    RESULT_CODE unzip(RunServices* run = nullptr) {
        const std::wstring dir = dest.wstring() + platform::kPathSeparator;
        return unzipPackage(zip.wstring().c_str(), dir.c_str(), Launcher::launcherDir(), run,
                            GetParam());
    }
    std::vector<testsupport::QueuedEvent> unzipErrors() {
        return testsupport::eventsNamed(testsupport::takeQueuedEvents(), "unzipError");
    }
    static std::string fileName(int i) { return "f" + std::to_string(1000 + i) + ".dat"; }

    testsupport::TempDir tmp;
    fs::path dest, zip;
};

TEST_P(UnzipOrderTest, EntriesThatDependOnEarlierOnesEndAsInArchiveOrder) {
    const std::string big(3 * kEntryReadBlock + 7, 'b');  // written through the writer thread
    struct Case {
        const char* what;
        std::vector<ZipEntrySpec> entries;
        RESULT_CODE result;
        Tree tree;
    };
    const Case cases[] = {
        {"the last of two entries of one name wins",
         {unixFile("a.txt", big), unixFile("b.txt", "b"), unixFile("a.txt", "second")},
         SUCCESS,
         {{"a.txt", "second"}, {"b.txt", "b"}}},
        {"a file replaces the directory earlier entries filled",
         {unixFile("d/x", big), unixFile("d/y", "y"), unixFile("d", "file")},
         SUCCESS,
         {{"d", "file"}}},
        {"a file blocks the directory a later entry needs",
         {unixFile("x", big), unixFile("x/y", "y")},
         FAIL_TO_OPEN_FILE,
         {{"x", "<big>"}}},
        // A file named like the temporary name of a later entry is taken for a stale one.
        {"names like temporary files meet no other entry's temporary file",
         {unixFile("f.tmp00", "named like a temporary"), unixFile("f", big), unixFile("g", big),
          unixFile("g.tmp00", "after its namesake")},
         SUCCESS,
         {{"f", "<big>"}, {"g", "<big>"}, {"g.tmp00", "after its namesake"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dest);
        fs::create_directories(dest);
        testsupport::writeZip(zip, c.entries);
        EXPECT_EQ(unzip(), c.result);
        Tree tree = testsupport::snapshotTree(dest);
        for (auto& [path, content] : tree)
            if (content == big)
                content = "<big>";
        EXPECT_EQ(tree, c.tree);
        EXPECT_EQ(unzipErrors().size(), c.result == SUCCESS ? 0u : 1u);
    }
}

TEST_P(UnzipOrderTest, FailureStopsAtTheFailingEntryAndLeavesLaterEntriesUntouched) {
    constexpr int kEntries = 200;
    constexpr int kBroken = 120;
    std::vector<ZipEntrySpec> entries;
    for (int i = 0; i < kEntries; ++i) {
        entries.push_back(unixFile(fileName(i), testsupport::randomBytes(3000, i)));
        entries.back().deflate = false;  // stored: the broken entry's bytes are found below
    }
    testsupport::writeZip(zip, entries);
    std::string bytes = testsupport::readFile(zip);
    const std::size_t at = bytes.find(entries[kBroken].data.substr(0, 64));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 100] ^= 0x5A;  // a CRC mismatch
    testsupport::writeFile(zip, bytes);
    // Old files of the broken entry and of one after it.
    testsupport::writeFile(dest / fileName(kBroken), "old");
    testsupport::writeFile(dest / fileName(kBroken + 30), "old");

    EXPECT_EQ(unzip(), FAIL_TO_READ_ZIP_ITEM);
    const auto events = unzipErrors();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].get("s@fn"), fileName(kBroken));
    EXPECT_EQ(events[0].get("s@rz"), "UNZ_CRCERROR");
    Tree expected;
    for (int i = 0; i < kBroken; ++i)
        expected[fileName(i)] = entries[i].data;
    expected[fileName(kBroken + 30)] = "old";
    EXPECT_EQ(testsupport::snapshotTree(dest), expected);
    EXPECT_FALSE(testsupport::hasTempLeftovers(dest));
}

// Cancels when the progress of the `at`-th file entry arrives (each small entry reports once).
class CancelAtEntryDriver : public testsupport::TestDriver {
public:
    explicit CancelAtEntryDriver(std::size_t at) : at_(at) {}
    void setProgress(float fraction) override {
        TestDriver::setProgress(fraction);
        if (progress.size() == at_ + 1)
            requestCancel();
    }

private:
    std::size_t at_;
};

TEST_P(UnzipOrderTest, CancelKeepsTheEntriesBeforeItAndWritesNothingAfter) {
    constexpr int kEntries = 300;
    constexpr int kCancelAt = 100;
    std::vector<ZipEntrySpec> entries;
    for (int i = 0; i < kEntries; ++i)
        entries.push_back(unixFile(fileName(i), testsupport::randomBytes(2000, i)));
    testsupport::writeZip(zip, entries);
    testsupport::writeFile(dest / fileName(kCancelAt + 50), "old");

    CancelAtEntryDriver driver(kCancelAt);
    EXPECT_EQ(unzip(&driver), USERCANCELED);
    // Progress arrives in archive order, one report per entry (the package's share written
    // so far), and stops at the cancel.
    ASSERT_EQ(driver.progress.size(), static_cast<std::size_t>(kCancelAt + 1));
    for (size_t i = 0; i < driver.progress.size(); ++i)
        EXPECT_FLOAT_EQ(driver.progress[i], float(double(i + 1) / kEntries)) << i;
    Tree tree = testsupport::snapshotTree(dest);
    // The entry whose progress cancelled is either complete (its writing had ended) or gone.
    const auto cancelled = tree.find(fileName(kCancelAt));
    if (cancelled != tree.end()) {
        EXPECT_EQ(cancelled->second, entries[kCancelAt].data);
        tree.erase(cancelled);
    }
    Tree expected;
    for (int i = 0; i < kCancelAt; ++i)
        expected[fileName(i)] = entries[i].data;
    expected[fileName(kCancelAt + 50)] = "old";
    EXPECT_EQ(tree, expected);
    EXPECT_FALSE(testsupport::hasTempLeftovers(dest));
    EXPECT_TRUE(testsupport::takeQueuedEvents().empty());
}

// On a real disk that fills up during the extraction: the entries in place, the failing
// entry and the result are those of one entry after another, whatever the thread count.
TEST(UnzipFullDiskTest, AFullDiskFailsAtTheSameEntryForEveryWorkerCount) {
    testsupport::TempDir tmp;
    constexpr std::size_t kEntrySize = 256 * 1024;
    constexpr int kEntries = 24;
    std::vector<ZipEntrySpec> entries;
    for (int i = 0; i < kEntries; ++i)
        entries.push_back(
            unixFile("f" + std::to_string(100 + i), std::string(kEntrySize, 'a' + i % 26)));
    const fs::path zip = tmp.path() / "package.zip";
    testsupport::writeZip(zip, entries);
    // The space check before the extraction is not what this is about.
    platform::seam::setFreeBytes(1ull << 40);
    // What is in place: names and sizes.
    using Names = std::map<std::string, std::size_t>;
    std::vector<std::pair<RESULT_CODE, Names>> outcomes;
    for (unsigned workers : {0u, 4u, 1u, 4u, 4u, 4u}) {
        SCOPED_TRACE(workers);
        const fs::path dest = tmp.path() / ("dest" + std::to_string(outcomes.size()));
        // Room for ten entries and half of the eleventh.
        testsupport::SmallDisk disk(dest, 10 * kEntrySize + kEntrySize / 2);
        if (!disk.mounted()) {
            platform::seam::setFreeBytes(std::nullopt);
            GTEST_SKIP() << disk.reason();
        }
        const std::wstring dir = dest.wstring() + platform::kPathSeparator;
        const RESULT_CODE r = unzipPackage(zip.wstring().c_str(), dir.c_str(),
                                           Launcher::launcherDir(), nullptr, workers);
        Names names;
        for (const auto& [path, content] : testsupport::snapshotTree(dest))
            names[path] = content.size();
        outcomes.emplace_back(r, names);
        EXPECT_FALSE(testsupport::hasTempLeftovers(dest));
        testsupport::takeQueuedEvents();
    }
    platform::seam::setFreeBytes(std::nullopt);
    EXPECT_EQ(outcomes[0].first, FAIL_TO_WRITE_FILE);
    EXPECT_EQ(outcomes[0].second.size(), 10u);
    for (std::size_t i = 1; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].first, outcomes[0].first) << i;
        EXPECT_EQ(outcomes[i].second, outcomes[0].second) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, UnzipOrderTest, ::testing::Values(0u, 1u, 4u),
                         [](const auto& info) { return std::to_string(info.param) + "Workers"; });

}  // namespace
}  // namespace Launcher
