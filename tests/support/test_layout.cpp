/*
 * Builds one temporary installation per process on the first call, points the platform layer's
 * module path and special folders at it, and deletes it when the process's static objects are
 * destroyed.
 */
#include "tests/support/test_layout.h"

#include <random>
#include <string>

#include "platform/seam/platform_seam.h"

namespace testsupport {

namespace {

// Removes the temporary installation when the test process ends.
struct LayoutOwner {
    TestLayout layout;
    // The error code keeps a file system error from throwing out of the destructor.
    ~LayoutOwner() {
        std::error_code ec;
        std::filesystem::remove_all(layout.root, ec);
    }
};

}  // namespace

const TestLayout& installTestLayout() {
    // The lambda runs once; later calls return the same layout.
    static const LayoutOwner owner{[] {
        TestLayout l;
        std::random_device rd;
        l.root = std::filesystem::temp_directory_path() /
                 ("launcher-layout-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        l.launcher = l.root / "install";
        l.appData = l.root / "appdata";
        l.desktop = l.root / "desktop";
        for (const auto& d : {l.launcher, l.appData, l.desktop})
            std::filesystem::create_directories(d);
        // launcher.exe is just a name here: the file is not created.
        platform::seam::setModulePath((l.launcher / "launcher.exe").wstring());
        platform::seam::setSpecialFolder(platform::SpecialFolder::appData, l.appData.wstring());
        platform::seam::setSpecialFolder(platform::SpecialFolder::desktop, l.desktop.wstring());
        return l;
    }()};
    return owner.layout;
}

}  // namespace testsupport
