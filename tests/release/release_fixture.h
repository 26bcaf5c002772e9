#pragma once
// A release tree in a temporary directory and the components published into it, read back
// with the launcher's own code (manifest reader, zip extraction).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "apply/unzip.h"
#include "config/storage_layout.h"
#include "tests/support/temp_dir.h"
#include "tools/release_publisher.h"
#include "update/update_info.h"

namespace releasetest {

namespace fs = std::filesystem;

inline rapidjson::Document readJson(const fs::path& file) {
    rapidjson::Document doc;
    std::error_code ec;
    const std::string text = fs::exists(file, ec) ? testsupport::readFile(file) : std::string();
    doc.Parse(text.c_str());
    return doc;
}

class ReleaseTest : public ::testing::Test {
protected:
    // Writes the files of `files` (relative path -> content) below `dir`, replacing it.
    void writeTree(const fs::path& dir, const std::map<std::string, std::string>& files) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const auto& [name, content] : files)
            testsupport::writeFile(dir / name, content);
    }

    std::string publishError(Launcher::UPDATE kind, const std::string& version,
                             const fs::path& source, bool patches = true,
                             tools::ComponentReport* out = nullptr) {
        tools::ComponentRelease release;
        release.kind = kind;
        release.version = version;
        release.sourceDir = source;
        release.releaseTree = tree();
        release.patches = patches;
        release.patchOptions.level = 3;
        tools::ComponentReport report;
        std::string error;
        if (!tools::publishComponent(tools::PublisherSources{}, release, report, error))
            return error.empty() ? "failed without a message" : error;
        if (out)
            *out = report;
        return std::string();
    }

    tools::ComponentReport publish(Launcher::UPDATE kind, const std::string& version,
                                   const fs::path& source) {
        tools::ComponentReport report;
        const std::string error = publishError(kind, version, source, true, &report);
        EXPECT_EQ(error, "") << version;
        return report;
    }

    // The manifest as the launcher reads it, fetched from `urlPath` (its currentPath).
    std::unique_ptr<Launcher::CUpdateINFO> readManifest(const tools::ComponentReport& report) {
        auto info = std::make_unique<Launcher::CUpdateINFO>();
        const std::string& urlPath = report.manifestUrlPath;
        info->currentPath = urlPath.substr(0, urlPath.find_last_of('/'));
        rapidjson::Document doc = readJson(report.manifest);
        EXPECT_FALSE(doc.HasParseError()) << report.manifest;
        if (!doc.HasParseError()) {
            EXPECT_EQ(info->loadDocument(doc), Launcher::SUCCESS);
        }
        return info;
    }

    // The file an item URL names in the tree.
    fs::path cdnFile(const std::string& itemUrl) const {
        return tree() / tools::kCdnRootName / itemUrl.substr(itemUrl.find_first_not_of('/'));
    }

    // Unpacks a full package with the launcher's extraction into a fresh directory.
    fs::path unpack(const fs::path& zip, const std::string& name) {
        const fs::path target = path(name);
        fs::remove_all(target);
        fs::create_directories(target);
        std::wstring dir = tools::widePath(target) + L"/";
        EXPECT_EQ(Launcher::unzipPackage(tools::widePath(zip).c_str(), dir.c_str(),
                                         Launcher::launcherDir(), nullptr),
                  Launcher::SUCCESS)
            << zip;
        return target;
    }

    fs::path tree() const { return dir_.path() / "tree"; }
    fs::path path(const std::string& name) const { return dir_.path() / name; }

    testsupport::TempDir dir_;
};

}  // namespace releasetest
