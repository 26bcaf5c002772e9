#pragma once
// Fixtures for package tests: zip archives written with minizip's writer, the telemetry
// events queued meanwhile, directory trees compared, and patch files edited.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "expapply/patch_format.h"

namespace testsupport {

struct ZipEntrySpec {
    std::string name;
    std::string data;
    unsigned host = 3;             // version-made-by system: 0 MS-DOS, 3 Unix
    std::uint32_t attributes = 0;  // external file attributes
    bool deflate = true;
    std::uint64_t declaredSize = 0;  // nonzero: a raw entry claiming this uncompressed size
};

ZipEntrySpec unixFile(const std::string& name, const std::string& data, unsigned mode = 0100644);
ZipEntrySpec unixDirectory(const std::string& name);
ZipEntrySpec unixLink(const std::string& name, const std::string& target);
ZipEntrySpec dosEntry(const std::string& name, const std::string& data, std::uint32_t dosBits);

// Writes the archive; every entry dated 2021-06-15 10:20:30 local time.
void writeZip(const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries);
// Seconds since 1970 of that date.
std::int64_t fixtureEntryTime();

// One queued telemetry event: its class, name and "~" members (keys like "s@fn") in order,
// values as text.
struct QueuedEvent {
    std::string logClass, logName;
    std::vector<std::pair<std::string, std::string>> fields;
    bool has(const std::string& key) const;
    std::string get(const std::string& key) const;
    std::vector<std::string> keys() const;
};
// Takes every queued event out of the telemetry queue.
std::vector<QueuedEvent> takeQueuedEvents();
std::vector<QueuedEvent> eventsNamed(const std::vector<QueuedEvent>& all, const std::string& name);

// Whether files carry POSIX permission bits. Windows files have none: mingw's runtime reports
// the execute bits from the file name's extension.
#ifdef _WIN32
inline constexpr bool kPermissionBits = false;
#else
inline constexpr bool kPermissionBits = true;
#endif

// Relative path -> content ("<dir>" for directories, "-> target" for links, "*" appended for
// files with an execute bit where files have permission bits) of everything below `root`.
std::map<std::string, std::string> snapshotTree(const std::filesystem::path& root);

std::string randomBytes(std::size_t size, unsigned seed);

// True when a file or folder below `root` carries a temporary name (".tmp" in it).
bool hasTempLeftovers(const std::filesystem::path& root);

// Rewrites a patch file: decodes its table, lets `edit` change the entries, and writes the
// file again with its payloads moved and its hash recomputed.
// `editPayloads`, when given, may change payload bytes in place (`payloads` holds the bytes
// from `payloadStart`, the smallest payload offset, to the end of the file).
using PayloadEdit = std::function<void(const std::vector<expapply::Entry>& entries,
                                       std::string& payloads, std::uint64_t payloadStart)>;
void editPatch(const std::filesystem::path& patch,
               const std::function<void(std::vector<expapply::Entry>&)>& edit,
               const PayloadEdit& editPayloads = nullptr);

// Puts this build tree's patch library beside the test layout's launcher, where the
// launcher looks for it first.
void installPatchLibrary();

// Runs the patch builder of this build tree at `level` (0: the builder's default); its exit
// status.
int runPatchBuilder(const std::filesystem::path& oldDir, const std::filesystem::path& newDir,
                    const std::filesystem::path& out, int level = 3);

}  // namespace testsupport
