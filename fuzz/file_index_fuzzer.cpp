// The file index of a full package (fetched from the CDN, kept in the storage folder) and the
// stamps kept beside it. An index that is read is written back to a text that reads the same;
// its entries never leave the component's folder.
#include <string>

#include "apply/entry_names.h"
#include "fuzz/fuzz_support.h"
#include "update/file_index.h"
#include "update/installed_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzzsupport::require;
    fuzzsupport::setUpProcess();
    const std::string input = fuzzsupport::inputBytes(data, size);
    Launcher::FileIndex index;
    if (Launcher::parseFileIndex(input.data(), input.size(), 0, index) == Launcher::SUCCESS) {
        for (const Launcher::FileIndexEntry& e : index.files) {
            require(!Launcher::refusedEntryName(e.path), "an entry leaves the folder");
            require(e.end() >= e.data && e.data >= e.offset + 30, "an entry's bytes overlap");
        }
        const std::string written = Launcher::writeFileIndex(index);
        Launcher::FileIndex again;
        require(
            Launcher::parseFileIndex(written.data(), written.size(), 0, again) == Launcher::SUCCESS,
            "a written index does not read back");
        require(Launcher::writeFileIndex(again) == written, "a written index reads differently");
    }
    // The same bytes as a stamps file: read without fault, and what is read is stored again.
    const std::wstring stamps = Launcher::installedStampsPath(Launcher::app_game);
    fuzzsupport::writeBytes(std::filesystem::path(stamps), input);
    Launcher::InstalledFiles files;
    if (Launcher::loadInstalledFiles(stamps, files)) {
        require(Launcher::saveInstalledFiles(stamps, files), "read stamps cannot be stored");
        Launcher::InstalledFiles again;
        require(
            Launcher::loadInstalledFiles(stamps, again) && again.files.size() == files.files.size(),
            "stored stamps read differently");
    }
    return 0;
}
