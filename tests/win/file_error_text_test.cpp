// The texts of the "FileError" events the driver posts: the system's message in the player's
// language, as UTF-8 (tests/CMakeLists.txt runs this test once more in French under Wine).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <rapidjson/document.h>

#include "apply/file_ops.h"
#include "core/file_error_sink.h"
#include "events/event_queue.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_layout.h"
#include "win/main_process_win.h"

namespace Launcher {
namespace {

TEST(FileErrorText, EveryPostedEventIsValidUtf8WithTheSystemsMessage) {
    testsupport::installTestLayout();
    testsupport::TempDir tmp;
    testsupport::writeFile(tmp.path() / "file", "x");
    EventQueue::instance().takeQueued();
    {
        CMainProcess_Win driver(nullptr);
        // The sink the driver's start installs.
        setFileErrorSink([&driver](const char* where, long code, const char* desc) {
            driver.onFileError(where, code, desc);
        });
        // A real failure of the system: a folder cannot be made where a file is.
        EXPECT_FALSE(createDirectory(tmp.file("file").c_str()));
        setFileErrorSink({});
    }
    int fileErrors = 0;
    for (const std::string& text : EventQueue::instance().takeQueued()) {
        bool valid = false;
        platform::wideFromUtf8(text, &valid);
        EXPECT_TRUE(valid) << text;
        rapidjson::Document doc;
        doc.Parse(text.c_str());
        ASSERT_TRUE(doc.IsObject()) << text;
        if (std::string(doc["LogName"].GetString()) != "FileError")
            continue;
        ++fileErrors;
        const std::string desc = doc["~"]["s@desc"].GetString();
        const char* language = std::getenv("LAUNCHER_TEST_UI_LANGUAGE");
        if (language && std::string(language) == "fr") {
            EXPECT_EQ(desc.rfind("Le fichier existe d\xC3\xA9j\xC3\xA0", 0), 0u) << desc;
        }
    }
    EXPECT_EQ(fileErrors, 1);
}

}  // namespace
}  // namespace Launcher
