/*
 * Hashes a download while it arrives, so that its check need not read the file again. The hooks
 * report the start offset and the bytes; add packs the bytes into blocks, and the relay's callback
 * feeds them to digest_ and counts them in hashed_. Both belong to the relay while blocks are in
 * flight, so startAt and digestOf call drain before touching them.
 */
#include "update/download_digest.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/log.h"

namespace Launcher {

namespace {

std::vector<_Util::BlockRelay::Block> digestBlocks() {
    std::vector<_Util::BlockRelay::Block> blocks;
    for (std::size_t i = 0; i < CDownloadDigest::kBlocks; ++i)
        blocks.emplace_back(new char[CDownloadDigest::kBlockBytes]);
    return blocks;
}

}  // namespace

CDownloadDigest::CDownloadDigest(DigestKind kind, std::wstring path)
    : path_(std::move(path)),
      digest_(kind),
      relay_(digestBlocks(), kBlockBytes, [this](const char* data, std::size_t size) {
          if (!digest_.update(data, size))
              return false;
          hashed_ += static_cast<std::int64_t>(size);
          return true;
      }) {
    failed_ = !digest_.valid();
    if (!relay_.running()) {
        // Without the thread nothing is followed: the file is read when it is checked.
        logMessage("fail to start the digest thread");
        failed_ = true;
    }
}

CDownloadDigest::~CDownloadDigest() = default;

DownloadHooks CDownloadDigest::hooks() {
    DownloadHooks hooks;
    // Both hooks hold this pointer, so the object must outlive the returned hooks.
    hooks.onStart = [this](std::int64_t offset) { startAt(offset); };
    hooks.onBytes = [this](const char* data, std::size_t size) { add(data, size); };
    return hooks;
}

FileDigest CDownloadDigest::digestOf(std::int64_t length) {
    drain();
    // A digest over any other number of bytes is withheld; its kind none makes verifyChecksum read
    // the file.
    if (failed_ || hashed_ != length)
        return FileDigest{};
    FileDigest out{digest_.kind(), digest_.hex()};
    if (out.hex.empty())
        out.kind = DigestKind::none;
    return out;
}

void CDownloadDigest::startAt(std::int64_t offset) {
    drain();
    // A transfer that continues exactly where hashing stopped keeps its digest; any other offset
    // rebuilds it from the file's first bytes.
    if (!relay_.running() || (!failed_ && hashed_ == offset))
        return;
    // Nothing is in flight: the digest is this thread's until the next block is queued.
    const bool ok =
        digest_.restart() &&
        (offset == 0 || digestFilePrefix(path_, static_cast<std::uint64_t>(offset), digest_));
    // A successful rebuild also clears an earlier failure.
    failed_ = !ok;
    hashed_ = ok ? offset : 0;
}

void CDownloadDigest::add(const char* data, std::size_t size) {
    while (size > 0 && !failed_) {
        if (!filling_) {
            filling_ = relay_.acquire();
            filled_ = 0;
            if (!filling_) {
                failed_ = true;  // a digest update failed
                return;
            }
        }
        // With 10 bytes of room and 25 arriving, 10 complete this block and 15 go on to the next.
        const std::size_t n = std::min(size, kBlockBytes - filled_);
        std::memcpy(filling_ + filled_, data, n);
        filled_ += n;
        data += n;
        size -= n;
        if (filled_ == kBlockBytes)
            commit();
    }
}

void CDownloadDigest::commit() {
    if (filling_ && filled_ > 0 && !relay_.commit(filling_, filled_))
        failed_ = true;
    // The block is given up even when the relay refuses it, so the next add acquires another.
    if (filled_ > 0)
        filling_ = nullptr;
    filled_ = 0;
}

void CDownloadDigest::drain() {
    // The partly filled block must be queued before finish, or the last bytes would be missing
    // from hashed_.
    commit();
    if (!relay_.finish())
        failed_ = true;
}

}  // namespace Launcher
