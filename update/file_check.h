#pragma once
// Checking a component's installed files against what the launcher recorded of them: the quick
// check compares each listed file's size and modification time with the record, the full check
// reads the files and compares their SHA-256 with the index.
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/run_services.h"
#include "platform/files.h"
#include "update/file_index.h"
#include "update/installed_files.h"

namespace Launcher {

// The records of files as they are on the disk now, in the order of `indexedPaths` (size 0 and
// time 0 for one that is missing), read as the quick check reads them, so that what is recorded
// is what the check compares: a folder at a time (on Windows from the folder's listing).
std::vector<FileStampRecord> stampsOf(const std::wstring& dir,
                                      const std::vector<std::string>& indexedPaths);

// Positions in `files.files` of the files that are missing, not regular files, or whose size
// or modification time differs from the record.
std::vector<std::size_t> quickCheck(const InstalledFiles& files, const std::wstring& dir);

// The quick check of one component begun ahead of its use, on a thread of its own, so that
// its thousands of file look-ups pass while the manifests are fetched. Reads the stamps itself.
class QuickCheckAhead {
public:
    QuickCheckAhead() = default;
    // Waits for a check that still runs.
    ~QuickCheckAhead();
    QuickCheckAhead(const QuickCheckAhead&) = delete;
    QuickCheckAhead& operator=(const QuickCheckAhead&) = delete;

    // Begins reading `stampsPath` and checking the files below `dir` (when no thread can be
    // started, it runs at take()); a second call does nothing.
    void begin(std::wstring stampsPath, std::wstring dir);
    // The check's outcome: false when there were no usable stamps, or when the stamps file
    // changed since the check read it (an update in between recorded new ones). Waits for the
    // thread.
    bool take(InstalledFiles& files, std::vector<std::size_t>& changed);

private:
    void run();

    std::wstring stampsPath_;
    std::wstring dir_;
    std::thread thread_;
    bool begun_ = false;
    bool loaded_ = false;
    bool done_ = false;
    std::optional<platform::FileStamp> read_;  // of the stamps file when it was read
    InstalledFiles files_;
    std::vector<std::size_t> changed_;
};

// The full check of `entries` below `dir`: each file read and its SHA-256 compared with the
// index. True at a position whose file matches (its size and digest); several files are read
// at once. Progress runs from 0 to 1 over the listed bytes (to `run`, whose cancel stops the
// check: the files not read count as matching and `cancelled` is set).
std::vector<bool> hashCheck(const std::vector<const FileIndexEntry*>& entries,
                            const std::wstring& dir, RunServices* run, bool& cancelled);

}  // namespace Launcher
