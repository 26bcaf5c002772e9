// Files larger than the library's memory bound: patched in windows, each against a region of
// the old file, and entries the library cannot hold refused before anything is written.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "apply/rtpatch.h"
#include "tests/support/apply_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using expapply::Entry;
using expapply::Window;

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kOldSize = 300 * kMiB;  // above the 256 MiB a process may use for it

// Pseudo-random bytes, fast enough for hundreds of megabytes.
void fillRandom(std::uint64_t& state, char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; i += 8) {
        // The state is the caller's, so the next call continues the sequence and equal starting
        // states give equal bytes on each run. The steps are those of splitmix64.
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // The last step copies only what is left: a size of 20 is filled as 8, 8 and 4 bytes.
        std::memcpy(data + i, &z, std::min<std::size_t>(8, size - i));
    }
}

// One piece of the new file: a range of the old file, or fresh random bytes.
struct Piece {
    std::uint64_t oldOffset;  // UINT64_MAX: fresh bytes
    std::uint64_t size;
};

// Writes the old file as random bytes, then builds the new one by walking the pieces in order.
// Data moves through one 1 MiB block, so the test itself never holds a whole file in memory.
void writeFiles(const fs::path& oldFile, const fs::path& newFile, const std::vector<Piece>& news) {
    fs::create_directories(oldFile.parent_path());
    fs::create_directories(newFile.parent_path());
    std::unique_ptr<char[]> block(new char[kMiB]);
    std::uint64_t state = 1;
    {
        // The inner scope closes this stream, which flushes it; the old file is read back right
        // after and must be complete by then.
        std::ofstream out(oldFile, std::ios::binary);
        for (std::uint64_t done = 0; done < kOldSize; done += kMiB) {
            fillRandom(state, block.get(), kMiB);
            out.write(block.get(), kMiB);
        }
    }
    std::ifstream in(oldFile, std::ios::binary);
    std::ofstream out(newFile, std::ios::binary);
    // Starts from another state than the old file, so fresh pieces do not replay its bytes and
    // cannot be found there.
    std::uint64_t fresh = 2;
    for (const Piece& p : news) {
        // One seek per piece is enough, since each read moves the position on. Pieces may refer to
        // any place in the old file.
        if (p.oldOffset != UINT64_MAX)
            in.seekg(static_cast<std::streamoff>(p.oldOffset));
        for (std::uint64_t left = p.size; left > 0;) {
            // A 4096-byte piece takes one step of 4096; a piece of 190 MiB takes 190 full blocks.
            const std::size_t n = static_cast<std::size_t>(std::min(left, kMiB));
            if (p.oldOffset == UINT64_MAX)
                fillRandom(fresh, block.get(), n);
            else
                in.read(block.get(), static_cast<std::streamsize>(n));
            out.write(block.get(), static_cast<std::streamsize>(n));
            left -= n;
        }
    }
}

bool sameFiles(const fs::path& a, const fs::path& b) {
    if (fs::file_size(a) != fs::file_size(b))
        return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::unique_ptr<char[]> ba(new char[kMiB]), bb(new char[kMiB]);
    while (fa && fb) {
        fa.read(ba.get(), kMiB);
        fb.read(bb.get(), kMiB);
        // A short last read ends the loop, but gcount still gives the bytes it delivered, and they
        // are compared first. For the new file here that means 271 full blocks and then 69632
        // bytes.
        if (fa.gcount() != fb.gcount() || std::memcmp(ba.get(), bb.get(), fa.gcount()) != 0)
            return false;
    }
    return true;
}

// The bytes are kept beside the entries because each payloadOffset is a position in them.
struct Decoded {
    std::vector<Entry> entries;
    std::string bytes;
};

Decoded decodePatch(const fs::path& patch) {
    Decoded d;
    d.bytes = testsupport::readFile(patch);
    const auto* data = reinterpret_cast<const std::uint8_t*>(d.bytes.data());
    expapply::Header header;
    EXPECT_EQ(expapply::decodeHeader(data, header), expapply::HeaderStatus::ok);
    // The entries follow the header directly, and decodeEntry moves pos past each one it reads, so
    // they must be decoded in order.
    std::size_t pos = expapply::kHeaderSize;
    d.entries.resize(header.entryCount);
    for (Entry& e : d.entries)
        EXPECT_TRUE(expapply::decodeEntry(data, d.bytes.size(), &pos, e));
    return d;
}

// Meant for entries whose op is patchWindows, as others have no window table at the start of their
// payload. The table is a count followed by records of fixed size, so record 2 starts two record
// sizes after the table header.
std::vector<Window> windowsOf(const std::string& bytes, const Entry& e) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + e.payloadOffset;
    std::uint32_t count = 0;
    // Copied out with memcpy because the payload may start at an address not aligned for a 32-bit
    // read.
    std::memcpy(&count, p, 4);
    std::vector<Window> windows;
    for (std::uint32_t i = 0; i < count; ++i)
        windows.push_back(expapply::decodeWindowRecord(p + expapply::kWindowTableHeaderSize +
                                                       i * expapply::kWindowRecordSize));
    return windows;
}

// The large trees and their patch are made once for the suite and shared through dir. SetUp renews
// just the target, so tests must leave the old tree, the new tree and p.rtp unchanged.
class WindowedPatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::installPatchLibrary();
        dir = new testsupport::TempDir();
        const fs::path root = dir->path();
        // Content moves by a fresh megabyte near the start, one small run changes, the end
        // is cut and something new appended: every window's content sits at another place.
        writeFiles(root / "old/data/assets.pak", root / "new/data/assets.pak",
                   {{0, 10 * kMiB},
                    {UINT64_MAX, kMiB},
                    {10 * kMiB, 190 * kMiB},
                    {UINT64_MAX, 4096},
                    {200 * kMiB + 4096, 70 * kMiB},
                    {UINT64_MAX, 65536}});
        // The pieces above reach old offset 270 MiB + 4096, so nearly 30 MiB of the old file's end
        // is dropped. This small file gives the same patch an entry that is handled whole, beside
        // the windowed one.
        testsupport::writeFile(root / "old/small.txt", "small v1");
        testsupport::writeFile(root / "new/small.txt", "small v2");
        ASSERT_EQ(testsupport::runPatchBuilder(root / "old", root / "new", root / "p.rtp"), 0);
    }
    // Deleted here and not by a static destructor, so the directory goes away with the suite and
    // not at process exit.
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(Launcher::loadExaPatchApi(api));
        target = dir->path() / "target";
        patch = dir->path() / "p.rtp";
        // The directory outlives a single test, so an earlier one may have left a patched target
        // here.
        fs::remove_all(target);
        fs::copy(dir->path() / "old", target, fs::copy_options::recursive);
    }

    // Applies with the check of all files first and without a callback. The result of opening the
    // stream is returned as it is, so callers see one code for either step.
    std::uint32_t apply(const fs::path& file) {
        Launcher::_RTPStream stream(api.closeStream);
        const std::wstring path = file.wstring();
        const wchar_t* files[] = {path.c_str()};
        std::uint32_t code = api.openFileArrayAsStream(stream.out(), files, 1, 1, 0);
        if (code)
            return code;
        Launcher::_RTPChannel channel(api.open(), api.close);
        return api.doEntireFile(channel.get(), stream.get(), target.wstring().c_str(), nullptr,
                                nullptr, 0, 0, EXAPATCH_APPLY_CHECK_FIRST, nullptr, 0);
    }

    static testsupport::TempDir* dir;
    Launcher::ExaPatchApi api;
    fs::path target, patch;
};

testsupport::TempDir* WindowedPatchTest::dir = nullptr;

TEST_F(WindowedPatchTest, FileAboveTheBoundIsPatchedInWindowsOfBoundedRegions) {
    const Decoded d = decodePatch(patch);
    const Entry* big = nullptr;
    for (const Entry& e : d.entries) {
        if (e.path == "data/assets.pak")
            big = &e;
    }
    // Ends the test if the entry is missing, because everything below dereferences it.
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(big->op, expapply::Op::patchWindows);
    const std::vector<Window> windows = windowsOf(d.bytes, *big);
    // Rounds up: 10 bytes in windows of at most 4 give (10 + 3) / 4 = 3. The builder must
    // therefore fill its windows and not cut more than needed.
    ASSERT_EQ(windows.size(),
              (big->newSize + expapply::kMaxWindowNewBytes - 1) / expapply::kMaxWindowNewBytes);
    EXPECT_TRUE(expapply::windowsFitEntry(windows, *big));
    // At these limits one window needs at most 64 + 128 = 192 MiB for its old and new data, below
    // the 256 MiB that a process may use.
    for (const Window& w : windows) {
        // What one window needs fits easily in a 32-bit process.
        EXPECT_LE(w.newSize, 64 * kMiB);
        EXPECT_LE(w.oldSize, 128 * kMiB);
    }
    // Only the fresh bytes cost space: each window found the region its content moved to.
    EXPECT_LT(fs::file_size(patch), 2 * kMiB);

    ASSERT_EQ(apply(patch), EXAPATCH_SUCCESS);
    EXPECT_TRUE(sameFiles(target / "data/assets.pak", dir->path() / "new/data/assets.pak"));
    EXPECT_EQ(testsupport::readFile(target / "small.txt"), "small v2");
    for (const auto& entry : fs::recursive_directory_iterator(target))
        EXPECT_EQ(entry.path().string().find(".xp~"), std::string::npos) << entry.path();
}

TEST_F(WindowedPatchTest, EntriesBeyondTheBoundsAreRefusedBeforeAnythingIsWritten) {
    using Edit = std::function<void(std::vector<Window>&, Entry&)>;
    // edit changes one entry and, for a windowed file, its decoded windows; for small.txt the
    // window list is empty. Sizes the library cannot hold give the out-of-memory code, while
    // tables that contradict the limits or the entry make the patch invalid.
    struct Case {
        const char* name;
        const char* path;
        Edit edit;
        std::uint32_t code;
    } cases[] = {
        // A whole-file patch whose old + new would not fit (and whose sum wraps 32 bits).
        {"whole file over the bound", "small.txt",
         [](std::vector<Window>&, Entry& e) { e.oldSize = e.newSize = 3ull << 30; },
         EXAPATCH_OUT_OF_MEMORY},
        // Cut to 32 bits, this old size would be 8 bytes and the pair would fit.
        {"whole file whose size wraps 32 bits", "small.txt",
         [](std::vector<Window>&, Entry& e) { e.oldSize = (1ull << 32) + 8; },
         EXAPATCH_OUT_OF_MEMORY},
        {"old file over the largest size", "data/assets.pak",
         [](std::vector<Window>&, Entry& e) { e.oldSize = expapply::kMaxFileBytes + 1; },
         EXAPATCH_OUT_OF_MEMORY},
        {"new file over the largest size", "data/assets.pak",
         [](std::vector<Window>&, Entry& e) { e.newSize = expapply::kMaxFileBytes + 1; },
         EXAPATCH_OUT_OF_MEMORY},
        {"window over the bound", "data/assets.pak",
         [](std::vector<Window>& w, Entry&) {
             // Moves one byte from the second window to the first. The sum still equals the new
             // file's size, so the limit on a single window is the one rule broken.
             w[0].newSize += 1;
             w[1].newSize -= 1;
         },
         EXAPATCH_INVALID_PATCH_FILE},
        {"region over the bound", "data/assets.pak",
         [](std::vector<Window>& w, Entry&) { w[0].oldSize = 129 * kMiB; },
         EXAPATCH_INVALID_PATCH_FILE},
        {"region past the old file", "data/assets.pak",
         [](std::vector<Window>& w, Entry&) { w[0].oldOffset = kOldSize - w[0].oldSize + 1; },
         EXAPATCH_INVALID_PATCH_FILE},
        {"windows short of the new file", "data/assets.pak",
         [](std::vector<Window>& w, Entry&) { w.back().newSize -= 1; },
         EXAPATCH_INVALID_PATCH_FILE},
        {"frames short of the payload", "data/assets.pak",
         [](std::vector<Window>& w, Entry&) { w[0].frameSize -= 1; }, EXAPATCH_INVALID_PATCH_FILE},
    };
    // A copy, so the suite's shared p.rtp stays intact for the other test and for the next case.
    const fs::path edited = dir->path() / "edited.rtp";
    // The faulty values sit right at the edge where they can. A region that starts at the old size
    // minus its length plus 1 ends one byte past the old file, and a last window or a frame
    // shortened by 1 leaves one byte unaccounted for.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // mingw's copy_file takes any two files of one drive for the same one: no overwrite.
        fs::remove(edited);
        fs::copy_file(patch, edited);
        // New for each case and empty at first, which is how the code below tells a whole-file
        // entry from a windowed one.
        std::vector<Window> windows;
        Entry changed;
        testsupport::editPatch(
            edited,
            [&](std::vector<Entry>& entries) {
                // Writes back what the payload callback below prepared, so this depends on
                // editPatch running that callback first; otherwise an empty entry would be stored.
                for (Entry& e : entries) {
                    if (e.path == c.path)
                        e = changed;
                }
            },
            [&](const std::vector<Entry>& entries, std::string& payloads, std::uint64_t start) {
                for (const Entry& e : entries) {
                    if (e.path != c.path)
                        continue;
                    changed = e;
                    if (e.op == expapply::Op::patchWindows) {
                        // payloadOffset counts from the start of the file, but payloads begins at
                        // start. Padding with that many zero bytes makes the offsets fit
                        // windowsOf.
                        const std::string bytes =
                            std::string(static_cast<std::size_t>(start), '\0') + payloads;
                        windows = windowsOf(bytes, e);
                    }
                    c.edit(windows, changed);
                    if (!windows.empty()) {
                        std::vector<std::uint8_t> table;
                        expapply::encodeWindowTable(table, windows);
                        // The number of windows is unchanged, so the new table covers the old one
                        // exactly. The index is taken relative to the payloads: offset 260 with
                        // start 200 writes at 60.
                        std::memcpy(payloads.data() + (e.payloadOffset - start), table.data(),
                                    table.size());
                    }
                }
            });
        // The target is not renewed between cases, so each refusal must leave it untouched for the
        // next one to start from the old files.
        EXPECT_EQ(apply(edited), c.code);
        EXPECT_EQ(testsupport::readFile(target / "small.txt"), "small v1");
        // The size is enough to tell the files apart: the old one has 300 MiB, the new one a
        // little over 271 MiB.
        EXPECT_EQ(fs::file_size(target / "data/assets.pak"), kOldSize);
        for (const auto& entry : fs::recursive_directory_iterator(target))
            EXPECT_EQ(entry.path().string().find(".xp~"), std::string::npos) << entry.path();
    }
}

}  // namespace
