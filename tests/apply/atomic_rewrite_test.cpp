// Whole-document rewrites (a written file, a replaced file, a registry value) fail at any step
// without losing the document: what is found afterwards is the old one or the new one.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "apply/file_io.h"
#include "apply/file_ops.h"
#include "platform/registry.h"
#include "platform/seam/platform_seam.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace Launcher {
namespace {

namespace fs = std::filesystem;
using platform::seam::Call;
using testsupport::readFile;
using testsupport::writeFile;

class AtomicRewriteTest : public ::testing::Test {
protected:
    void TearDown() override {
        platform::seam::clearFaults();
        env.restore();
    }

    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
};

struct Rewrite {
    const char* name;
    bool writesTheFile;  // whether the rewrite writes (and flushes) the new file itself
    // The document's file and how the rewrite puts "new" there.
    std::function<fs::path(const fs::path& root)> document;
    std::function<void(const fs::path& root)> rewrite;
};

const Rewrite kRewrites[] = {
    {"writeFileBytes", true, [](const fs::path& root) { return root / "record.json"; },
     [](const fs::path& root) {
         writeFileBytes("new", 3, (root / "record.json").wstring().c_str());
     }},
    {"replaceFile", false, [](const fs::path& root) { return root / "record.json"; },
     [](const fs::path& root) {
         writeFile(root / "download.part", "new");
         replaceFile((root / "download.part").wstring().c_str(),
                     (root / "record.json").wstring().c_str());
     }},
#ifndef _WIN32
    // The registry stand-in's values are files; the Windows registry replaces a value itself.
    {"registry value", false,
     [](const fs::path& root) { return root / "hkcu" / "Software" / "Varnell" / "ticket"; },
     [](const fs::path&) {
         platform::RegistryKey key = nullptr;
         if (platform::createRegistryKey(L"Software\\Varnell", key).failed())
             return;
         platform::writeRegistryValue(key, L"ticket", platform::kRegistryString, "new");
         platform::closeRegistryKey(key);
     }},
#endif
};

TEST_F(AtomicRewriteTest, AFailureAtAnyStepLeavesTheOldOrTheNewDocument) {
    struct Step {
        Call call;
        const char* expected;  // what is found after a failure at this step
    } steps[] = {
        {Call::openWrite, "old"},
        {Call::syncStream, "old"},
        {Call::movePath, "old"},
        // The rename has happened: a folder that cannot be flushed keeps the new name.
        {Call::syncDirectory, "new"},
    };
    for (const Rewrite& rewrite : kRewrites) {
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(rewrite.name) + ", failing step " +
                         std::to_string(static_cast<int>(step.call)));
            const fs::path root = dir.path() / "case";
            fs::remove_all(root);
            testsupport::redirectRegistry(env, root.wstring());
            const fs::path document = rewrite.document(root);
            writeFile(document, "old");
            platform::seam::injectFault({step.call, L""});
            rewrite.rewrite(root);
            platform::seam::clearFaults();
            ASSERT_TRUE(fs::exists(document)) << "neither document is there";
            const std::string found = readFile(document);
            // A step a rewrite does not take leaves it working: the new document.
            EXPECT_TRUE(found == step.expected || found == "new") << found;
            if (step.call != Call::openWrite &&
                (step.call != Call::syncStream || rewrite.writesTheFile)) {
                EXPECT_EQ(found, step.expected);
            }
        }
    }
}

}  // namespace
}  // namespace Launcher
