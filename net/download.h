#pragma once
// The download operations: a document into memory, a file with resumption, a byte range of a
// file, and a file kept between runs that is fetched only when it changed. Each tries the base URLs
// of a fallback list in order, one attempt per URL, on the calling thread. Each takes the run it
// works for last: the run's cancel stops it and file transfers show their progress there
// (null: no run, nothing cancels it).
#include <cstddef>
#include <cstdint>
#include <functional>

#include "config/fallbacks.h"
#include "core/result_codes.h"
#include "util/owner.h"

namespace Launcher {

class CRequestURL;
class ReleaseVerifier;

// What a caller adds to every file attempt.
struct DownloadHooks {
    // After the request is created, before any option is set (headers, truncation).
    std::function<void(CRequestURL&)> before;
    // Only when the attempt succeeded, while the request still exists.
    std::function<void(CRequestURL&)> afterSuccess;
    // Once per attempt, after `before` and before any byte arrives: the file's length, which
    // is where the attempt's bytes go (0: the file is empty).
    std::function<void(std::int64_t offset)> onStart;
    // Every chunk, in order, once it was written to the file as a whole. A chunk whose write
    // failed is not reported, though part of it may have reached the file.
    std::function<void(const char* data, std::size_t size)> onBytes;
    // A response that would make the file longer than this ends the attempt with
    // MISMATCH_FILE_SIZE before those bytes are written (0: no cap).
    std::int64_t maxBytes = 0;
};

// Judges a fetched document; its result is the attempt's result, so a rejected body lets the
// pass move on to the next base URL.
using ConfigBodyHandler = std::function<RESULT_CODE(const char* body, const char* url)>;

// Fetches base URL + `relativePath` into memory (at most CURLWrapper::kMaxInMemoryBody
// bytes), each attempt limited to `timeoutSeconds`, and hands a non-empty 2xx body to
// `onBody`. Failed attempts give FAIL_TO_DOWNLOAD_CONFIG. Documents are checked by the
// launcher's releaseVerifier() when the build has release keys (see below).
RESULT_CODE downloadConfig(URLConfig::TFallbacks<std::string>& list, const char* relativePath,
                           long timeoutSeconds, const ConfigBodyHandler& onBody, RunServices* run);
// As above; with a `verifier`, every body must come with a valid signature, fetched from the
// same base URL at signatureRelativePath(relativePath) within the same time limit. A refused
// body is reported (reportSignatureRefusal), never reaches `onBody`, and gives INVALID_FILE,
// so the next base URL is tried. Before `onBody` runs, `acceptedSignature` (when given)
// receives the body's signature text; when `onBody` returns SUCCESS the signature's time is
// remembered for the path. Without a verifier this is the unchecked download.
RESULT_CODE downloadConfig(URLConfig::TFallbacks<std::string>& list, const char* relativePath,
                           long timeoutSeconds, const ConfigBodyHandler& onBody,
                           ReleaseVerifier* verifier, std::string* acceptedSignature = nullptr,
                           RunServices* run = nullptr);

// Writes the file at `relativePath` over the CDN list into `file` (opened by the caller for
// binary appending). With `resume` every attempt continues from the file's length, otherwise
// each attempt empties the file first. `expectedSize` (0: unknown) is checked against the
// response's length before a byte is written (MISMATCH_FILE_SIZE). A transfer that receives
// nothing for stallSeconds() fails its attempt. `checkComplete`, when set, judges the file
// after every successful attempt (its bytes flushed): a result other than SUCCESS empties the
// file and the pass moves on to the next base URL with that result, so the next one sends the
// whole file. An attempt that continued bytes the file already held and was answered 416 or
// refused by `checkComplete` asks the same base URL once more for the whole file (the fault
// may lie in the bytes held) before the pass moves on. `observe` follows the file's bytes:
// its onStart and onBytes are called by every attempt (its other members are not used).
RESULT_CODE downloadToFile(const char* relativePath, _Util::FilePtr& file, bool resume,
                           std::int64_t expectedSize,
                           const std::function<RESULT_CODE()>& checkComplete = {},
                           RunServices* run = nullptr, const DownloadHooks& observe = {});

// Writes bytes [start, start + length) of the file at `relativePath` over the CDN list into
// `file` (opened by the caller for binary appending; what it already holds is taken as the
// range's first bytes, so a later call resumes; a file longer than the range is emptied
// first). Every attempt asks for the rest of the range only (nothing when the file holds it
// all: SUCCESS without a request) and accepts only a 206 for exactly those bytes; the file
// never grows beyond `length`. A base that does not serve the range (a 200 with the whole
// file, or a 416) is left for the next one; when none delivered it and one of them refused
// it, the result is FAIL_TO_RESUME_DOWNLOAD (the caller fetches the whole file instead),
// unless the pass was cancelled or the disk is full. A refused answer (MISMATCH_FILE_SIZE)
// empties the file before the next base; the bytes of other failed attempts stay for the
// next base or call to continue. A stalled transfer fails its attempt as in downloadToFile.
// INVALID_PARAM when start + length passes INT64_MAX. `observe` as for downloadToFile.
RESULT_CODE downloadRangeToFile(const char* relativePath, std::uint64_t start, std::uint64_t length,
                                _Util::FilePtr& file, RunServices* run,
                                const DownloadHooks& observe = {});

// What a file kept between runs must be. Every attempt starts from an empty ".part", so a
// refused answer leaves nothing for the next base URL to continue.
struct KeptFileRules {
    // A longer answer ends its attempt (MISMATCH_FILE_SIZE) before it can fill the disk.
    std::int64_t maxBytes = 0;      // 0: no cap
    std::int64_t expectedSize = 0;  // 0: unknown
    // Judges a file (the ".part" after a complete attempt, its bytes flushed; the destination
    // before a conditional request): a result other than SUCCESS refuses it, and the pass
    // moves on to the next base URL. A destination it refuses is fetched unconditionally.
    std::function<RESULT_CODE(const std::wstring& file, const std::string& url)> check;
};

// Fetches `relativePath` (placeholders expanded) over the CDN list into `destination` through
// a ".part" file, conditionally (If-Modified-Since) when the ".cache" beside the destination
// belongs to the same path. NOT_MODIFIED keeps the destination and its ".cache"; so does every
// failure.
RESULT_CODE downloadCached(const char* relativePath, const wchar_t* destination, RunServices* run);
RESULT_CODE downloadCached(const char* relativePath, const wchar_t* destination,
                           const KeptFileRules& rules, RunServices* run);

}  // namespace Launcher
