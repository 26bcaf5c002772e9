// A full package of many small files: the busy animation runs while the folder is checked and
// emptied, and the progress of the unpacking moves with every file.
#include <set>

#include "tests/support/cdn_server.h"
#include "tests/update/update_fixture.h"
#include "update/component_update.h"
#include "update/update_loader.h"

namespace updatetest {
namespace {

using namespace Launcher;
using testsupport::Manifest;
using testsupport::ManifestItem;

class LongStepProgress : public UpdateTest {};

TEST_F(LongStepProgress, ManySmallFilesMoveTheBarAndTheCleanUpShowsTheBusyAnimation) {
    constexpr int kFiles = 300;
    FileTree old, fresh;
    for (int i = 0; i < kFiles; ++i) {
        old["old/" + std::to_string(i) + ".txt"] = "old";
        fresh["data/" + std::to_string(i) + ".txt"] = "file " + std::to_string(i);
    }
    install(app_game, "1.0", old);
    const std::string package = testsupport::zipPackage(fresh);
    Manifest m{"app_game", "2.0"};
    m.full = ManifestItem::of("full.zip", package, "zip");
    testsupport::CdnServer cdn;
    cdn.put(servedManifest(app_game), m.json());
    cdn.put(servedItem(app_game, "2.0", "full.zip"), package);
    cdn.start();
    useCdn({cdn.baseUrl()});
    _UpdateLoader::Async& loader = _UpdateLoader::Async::instance(app_game);
    loader.run = &driver;
    loader.start();

    ASSERT_EQ(Update(app_game, &driver), SUCCESS);
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"busy:on", "busy:off"}));
    // One report per file, each further along the package than the one before.
    ASSERT_GE(driver.progress.size(), static_cast<size_t>(kFiles));
    const std::vector<float> unpacking(driver.progress.end() - kFiles, driver.progress.end());
    for (size_t i = 1; i < unpacking.size(); ++i)
        EXPECT_LT(unpacking[i - 1], unpacking[i]) << i;
    EXPECT_LT(unpacking.front(), 0.01f);
    EXPECT_FLOAT_EQ(unpacking.back(), 1.0f);
}

}  // namespace
}  // namespace updatetest
