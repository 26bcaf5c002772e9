// One more component is one more row: a component of the test's own, with a folder of its
// own, its manifest under its own key, its record in the storage folder and a kept entry,
// updates end to end through the code every component goes through.
#include "core/components.h"
#include "core/seam/components_seam.h"
#include "tests/update/update_fixture.h"
#include "update/component_update.h"

namespace updatetest {
namespace {

using namespace Launcher;
using testsupport::Manifest;
using testsupport::ManifestItem;

constexpr UPDATE kExtra = static_cast<UPDATE>(4);
constexpr std::initializer_list<const wchar_t*> kExtraKept = {L"saves"};
constexpr ComponentRow kExtraRow = {
    kExtra, "app_extra", "app extra", L"Extra", L"app_extra_version.json",
    false,  &kExtraKept, false};

class ComponentTable : public UpdateTest {
protected:
    void SetUp() override {
        seam::addComponent(kExtraRow);
        UpdateTest::SetUp();
    }
    void TearDown() override {
        UpdateTest::TearDown();
        seam::resetComponents();
    }
};

TEST_F(ComponentTable, AFourthComponentUpdatesByItsRowAlone) {
    install(kExtra, "1.0", {{"extra.bin", "old"}, {"stale.txt", "gone"}, {"saves/slot1", "mine"}});
    const std::string full = testsupport::zipPackage({{"extra.bin", "new"}, {"data/x.txt", "X"}});
    Manifest manifest{"app_extra", "2.0"};
    manifest.full = ManifestItem::of("full.zip", full, "zip");
    testsupport::CdnServer cdn;
    cdn.put(servedManifest(kExtra), manifest.json());
    cdn.put(servedItem(kExtra, "2.0", "full.zip"), full);
    cdn.start();
    useCdn({cdn.baseUrl()});
    _UpdateLoader::Async& loader = _UpdateLoader::Async::instance(kExtra);
    loader.run = &driver;
    loader.start();

    EXPECT_EQ(Update(kExtra, &driver), SUCCESS);
    EXPECT_EQ(dirOf(kExtra), installDir() / "Extra" / "");
    EXPECT_EQ(
        testsupport::readTree(installDir() / "Extra"),
        (testsupport::FileTree{{"extra.bin", "new"}, {"data/x.txt", "X"}, {"saves/slot1", "mine"}}))
        << "the package's files, the kept entry left alone";
    EXPECT_EQ(recordFile(kExtra), storage() / "app_extra_version.json");
    EXPECT_EQ(CVersionInfo(kExtra).version, "2.0");
    EXPECT_EQ(cdn.count(servedManifest(kExtra)), 1u);
}

}  // namespace
}  // namespace updatetest
