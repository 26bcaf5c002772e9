// The stand-in patch library's reader: the input as it is, and the input with a header sealed
// over it (format, size and body hash made right) so that the entry table is reached.
#include <cstdio>
#include <string>
#include <vector>

#include "expapply/patch_reader.h"
#include "expapply/sha256.h"
#include "fuzz/fuzz_support.h"
#include "util/owner.h"

namespace {

using namespace expapply;

// Input that readPatch refuses ends the check without complaint; only an accepted patch has to
// meet the requirements below.
void readAndCheck(const std::vector<std::uint8_t>& bytes) {
    using fuzzsupport::require;
    _Util::FilePtr file(std::tmpfile());
    require(static_cast<bool>(file), "no temporary file");
    require(std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size(),
            "the input could not be written");
    // Flushing hands the buffered bytes to the file but does not rewind it: readPatch receives the
    // stream positioned at the end of the input.
    std::fflush(file.get());
    Patch patch;
    if (readPatch(file.get(), patch) != EXAPATCH_SUCCESS)
        return;
    require(patch.header.fileSize == bytes.size(), "a patch of another size was accepted");
    require(patch.entries.size() == patch.header.entryCount, "entries are missing");
    for (const Entry& e : patch.entries) {
        require(isSafeEntryPath(e.path), "an entry path leaves the target directory");
        const bool carriesPayload = e.op == Op::addFile || e.op == Op::patchFile;
        if (!carriesPayload) {
            require(e.payloadSize == 0, "an entry without content has a payload");
            continue;
        }
        // The offset is tested first so that the subtraction cannot wrap, and no sum of offset and
        // size is formed that could overflow. In a 100-byte file, offset 90 with size 11 fails
        // because only 10 bytes remain.
        require(e.payloadSize != 0 && e.payloadOffset <= bytes.size() &&
                    e.payloadSize <= bytes.size() - e.payloadOffset,
                "a payload lies outside the file");
    }
}

std::vector<std::uint8_t> sealed(std::vector<std::uint8_t> bytes) {
    // Short input is padded with zeros to a full header, which leaves an empty body to hash.
    if (bytes.size() < kHeaderSize)
        bytes.resize(kHeaderSize, 0);
    Header header;
    decodeHeader(bytes.data(), header);  // only the entry count is kept
    header.fileSize = bytes.size();
    // The hash covers only what follows the header, so writing the new header over the front
    // afterwards does not invalidate it.
    header.bodyHash = Sha256::of(bytes.data() + kHeaderSize, bytes.size() - kHeaderSize);
    const std::vector<std::uint8_t> encoded = encodeHeader(header);
    std::copy(encoded.begin(), encoded.end(), bytes.begin());
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    readAndCheck(bytes);
    readAndCheck(sealed(std::move(bytes)));
    return 0;
}
