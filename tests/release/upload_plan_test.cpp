// The upload order and cache headers of a signed release tree.
#include <gtest/gtest.h>

#include <map>

#include "tests/release/release_fixture.h"
#include "tools/upload_plan.h"

namespace releasetest {
namespace {

// SetUp builds a complete signed release, with a portal, images and two versions of one component,
// so that the plan has packages, manifests, signatures and images to put in order.
class UploadPlanTest : public ReleaseTest {
protected:
    void SetUp() override {
        std::string publicKey;
        std::string error;
        ASSERT_TRUE(tools::generateSigningKey(path("key"), publicKey, error)) << error;
        ASSERT_TRUE(tools::loadSigningKey(path("key") / tools::kPrivateKeyFileName, key_, error))
            << error;
        tools::PortalRelease portal;
        portal.releaseTree = tree();
        portal.portalUrls = {"https://portal.example/"};
        portal.cdnUrls = {"https://cdn.example/"};
        portal.imagesDir = path("images");
        writeTree(portal.imagesDir, {{"favicon.ico", "icon"}, {"Launcher_bg.bmp", "BM"}});
        // The release holds a pointer to the key. `key_` is a member, so it outlives the local
        // release objects that point to it.
        portal.signing.key = &key_;
        tools::PortalReport portalReport;
        ASSERT_TRUE(tools::publishPortal({}, portal, portalReport, error)) << error;
        // Both versions go into the same tree, one after the other. version.txt differs between
        // them and data/a.txt does not.
        for (const char* version : {"1.0.0", "1.0.1"}) {
            // writeTree empties the folder first, so each version's source holds exactly these two
            // files.
            writeTree(path("game"), {{"version.txt", version}, {"data/a.txt", "a"}});
            tools::ComponentRelease r;
            r.kind = Launcher::app_game;
            r.version = version;
            r.sourceDir = path("game");
            r.releaseTree = tree();
            r.patchOptions.level = 3;
            r.signing.key = &key_;
            tools::ComponentReport report;
            ASSERT_TRUE(tools::publishComponent({}, r, report, error)) << error;
        }
    }
    tools::SigningKey key_;
};

TEST_F(UploadPlanTest, PackagesFirstEachSignatureAfterItsDocumentUrlConfigurationLast) {
    // A publish that was interrupted leaves a staging folder: it is no part of the release.
    testsupport::writeFile(tree() / "cdn/.publish-app_game-2/x.zip", "partial");
    std::vector<tools::UploadItem> plan;
    std::string error;
    ASSERT_TRUE(tools::uploadPlan(tree(), plan, error)) << error;

    // Maps each path to its place in the plan. emplace reports false for a path already seen,
    // which exposes duplicates.
    std::map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < plan.size(); ++i)
        EXPECT_TRUE(at.emplace(plan[i].path, i).second) << plan[i].path << " twice";
    std::size_t files = 0;
    // The iterator also visits folders, and the plan lists files, so folders add nothing to the
    // count.
    for (auto it = fs::recursive_directory_iterator(tree());
         it != fs::recursive_directory_iterator(); ++it)
        files += it->is_regular_file() ? 1 : 0;
    EXPECT_EQ(plan.size(), files - 1);  // all but the staging folder's file
    EXPECT_EQ(at.count("cdn/.publish-app_game-2/x.zip"), 0u);
    // A full package's file index goes with the package, before the manifest naming it.
    const std::string index =
        "cdn/prod/global/updates/slate/app/game/1.0.1/app_game-1.0.1.files.json";
    // Has to be fatal: at[index] below would insert a missing path with position 0, and the wrong
    // item would be checked.
    ASSERT_EQ(at.count(index), 1u);
    EXPECT_EQ(plan[at[index]].kind, tools::ReleaseFileKind::package);

    // Both start at the extreme that the loop moves away from: the last package can only go up and
    // the first document only down.
    std::size_t lastPackage = 0;
    std::size_t firstDocument = plan.size();
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const tools::UploadItem& item = plan[i];
        // Package paths carry their version, so they may be cached for a year (31536000 seconds
        // are 365 days). The other kinds keep their path from one release to the next and have to
        // be asked for again.
        if (item.kind == tools::ReleaseFileKind::package) {
            lastPackage = i;
            EXPECT_STREQ(item.cacheControl, "public, max-age=31536000, immutable");
        } else {
            EXPECT_STREQ(item.cacheControl, "no-cache") << item.path;
            // Images are left out of the order check, so they may come before or after the
            // packages.
            if (item.kind != tools::ReleaseFileKind::image)
                firstDocument = std::min(firstDocument, i);
        }
        if (item.kind == tools::ReleaseFileKind::signature) {
            // A signature in first place has no predecessor, and i - 1 would wrap around to a huge
            // index.
            ASSERT_GT(i, 0u);
            EXPECT_EQ(plan[i - 1].path + ".sig", item.path);
        }
    }
    EXPECT_LT(lastPackage, firstDocument);
    // at() throws if the plan has fewer than two items, where plain indexing would read outside
    // the vector.
    EXPECT_EQ(plan.at(plan.size() - 2).path, "portal/v1.4/tbx/launcher");
    EXPECT_EQ(plan.back().path, "portal/v1.4/tbx/launcher.sig");
    // The kind follows from the path alone. This manifest and the file index above both end in
    // .json, yet the index in the version folder counts as a package.
    EXPECT_EQ(tools::releaseFileKind("cdn/prod/global/updates/slate/app/game/app_game.json"),
              tools::ReleaseFileKind::manifest);
    EXPECT_EQ(tools::releaseFileKind("cdn/resources/prod/slate/CORVCOM/favicon.ico"),
              tools::ReleaseFileKind::image);
}

// Packages need a long lifetime and documents a short one: 86400 seconds fit a package and 600 do
// not, while 60 fit a manifest and 3600 do not. "No-Store" shows that case does not matter, and an
// empty header is refused for both kinds tried.
TEST(CacheControl, WhatFitsEachKind) {
    using K = tools::ReleaseFileKind;
    const struct {
        K kind;
        const char* value;
        bool fits;
    } cases[] = {
        {K::package, "public, max-age=31536000, immutable", true},
        {K::package, "max-age=86400", true},
        {K::package, "max-age=600", false},
        {K::package, "no-cache", false},
        {K::package, "", false},
        {K::manifest, "no-cache", true},
        {K::manifest, "No-Store", true},
        {K::manifest, "public, max-age=60", true},
        {K::manifest, "max-age=3600", false},
        {K::signature, "", false},
        {K::portal, "public, max-age=31536000, immutable", false},
        {K::image, "max-age=300", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tools::cacheControlFits(c.kind, c.value), c.fits) << c.value;
}

}  // namespace
}  // namespace releasetest
