#pragma once
// The digest of a package computed from its bytes on their way into the file, so that the
// file need not be read again to check it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/download.h"
#include "update/checksum.h"
#include "util/block_relay.h"

namespace Launcher {

// Follows one download into the file at `path` (what downloadToFile writes there through
// hooks()) and hashes its bytes on a thread of its own, so that hashing overlaps receiving.
// When an attempt starts at a length other than the bytes hashed so far (a ".part" file of an
// earlier run, a write that failed halfway, a file emptied for a fresh attempt), the digest
// starts again and the file's bytes up to that length are read and hashed first: the digest
// always covers the file from its first byte. Not thread-safe: the hooks and digestOf() are
// called from the downloading thread.
class CDownloadDigest {
public:
    // Bytes copied per block and how many blocks may wait for the hashing thread (4 MiB in
    // all): the download waits while every block is queued.
    static constexpr std::size_t kBlockBytes = 256 * 1024;
    static constexpr std::size_t kBlocks = 16;

    CDownloadDigest(DigestKind kind, std::wstring path);
    // Ends the hashing thread (after the bytes already queued).
    ~CDownloadDigest();
    CDownloadDigest(const CDownloadDigest&) = delete;
    CDownloadDigest& operator=(const CDownloadDigest&) = delete;

    // onStart and onBytes for downloadToFile; they refer to this object.
    DownloadHooks hooks();
    // The digest of the file's first `length` bytes when exactly those were followed (waits
    // until they are hashed); kind none when they were not, or hashing failed.
    FileDigest digestOf(std::int64_t length);

private:
    void startAt(std::int64_t offset);
    void add(const char* data, std::size_t size);
    // Queues the block being filled.
    void commit();
    // Returns once every byte given to add() is hashed.
    void drain();

    const std::wstring path_;
    CDigest digest_;  // the relay thread's while blocks are in flight, else the caller's
    char* filling_ = nullptr;
    std::size_t filled_ = 0;
    bool failed_ = false;      // the caller's
    std::int64_t hashed_ = 0;  // the relay thread's while blocks are in flight
    _Util::BlockRelay relay_;
};

}  // namespace Launcher
