/*
 * Checks how the launcher's application.xml gets its content element rewritten to point at a SWF
 * in the folder that a storage file selects. The tests lay out real files under the test layout,
 * call the rewrite, then compare whole file contents and the captured log lines. The fixture wipes
 * those files before and after each test, so a test starts with no descriptor, template or storage
 * file unless it writes one. A LogCapture has to exist before the rewrite is called, since the log
 * checks read what was logged in between.
 */
#include "handoff/app_descriptor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/storage_layout.h"
#include "platform/seam/platform_seam.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_layout.h"

namespace Launcher {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// Log texts are matched literally, down to the double space before the bracket, so a reworded
// message in the code under test breaks these tests.
const char* const kNoTemplateLine =
    "application.template.xml file not found. use default xml  (application.xml) file.";
const char* const kWrittenLine = "application XML file updated successfully.";
const char* const kTagMissingLine = "<content> tag not found.";

// Builds both the input and the expected output from the same surrounding text. Comparing whole
// files therefore also proves that nothing outside the content element moved.
std::string descriptorWith(const std::string& contentText) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<application>\n  <id>loader</id>\n"
           "  <initialWindow>\n    <content>" +
           contentText + "</content>\n  </initialWindow>\n</application>\n";
}

class AppDescriptorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The layout goes in before clean(), which asks the layout functions which paths to
        // delete.
        testsupport::installTestLayout();
        clean();
    }
    void TearDown() override { clean(); }

    static void clean() {
        // The error_code overloads keep a missing folder or file from throwing, which is the
        // normal case on the first run.
        std::error_code ec;
        // The descriptor and its template both sit below META-INF, so removing this one folder
        // clears both.
        fs::remove_all(fs::path(loaderDir()) / "META-INF", ec);
        fs::remove(storageFile(), ec);
    }
    static fs::path storageFile() { return fs::path(clientStorageDir()) / ".storage"; }
    static fs::path descriptor() { return fs::path(descriptorPath()); }
    static fs::path templateFile() { return fs::path(descriptorTemplatePath()); }
};

TEST_F(AppDescriptorTest, FilesLiveInTheLoadersAirFolder) {
    EXPECT_EQ(descriptor(), fs::path(loaderDir()) / "META-INF" / "AIR" / "application.xml");
    EXPECT_EQ(templateFile(),
              fs::path(loaderDir()) / "META-INF" / "AIR" / "application.template.xml");
}

// The folder is taken from "swf" only when the file is one valid JSON object holding it at the
// root as a non-empty string. The other inputs here fall back to "44": the number 57, for example,
// is not converted, and text after the closing brace spoils the whole file.
TEST_F(AppDescriptorTest, StorageFileChoosesTheFolder) {
    struct Case {
        const char* name;
        const char* storage;  // null: no file
        const char* folder;
    } cases[] = {
        {"no storage file", nullptr, "44"},
        {"string", R"({"swf":"57","other":1})", "57"},
        {"number", R"({"swf":57})", "44"},
        {"empty string", R"({"swf":""})", "44"},
        {"null", R"({"swf":null})", "44"},
        {"nested only", R"({"a":{"swf":"9"}})", "44"},
        {"root array", R"(["swf","57"])", "44"},
        {"not json", "swf=57", "44"},
        {"trailing garbage", R"({"swf":"57"} x)", "44"},
        {"empty file", "", "44"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Drops the previous case's file, so a case with a null storage really runs without one.
        fs::remove(storageFile(), ec);
        // Null and "" differ: the empty string is a non-null pointer, so that case writes a file
        // of zero bytes.
        if (c.storage)
            writeFile(storageFile(), c.storage);
        EXPECT_EQ(loadSwfFolder(), c.folder);
    }
}

// With neither storage file nor template, the descriptor itself is the source: x/y.swf becomes
// 44/SlateDesktopLauncher.swf. The fallback to application.xml is logged, yet the call still
// succeeds.
TEST_F(AppDescriptorTest, WithoutStorageTheContentPointsAtFolder44AndNothingElseChanges) {
    writeFile(descriptor(), descriptorWith("x/y.swf"));
    testsupport::LogCapture log;
    EXPECT_TRUE(rewriteAppDescriptor());
    EXPECT_EQ(readFile(descriptor()), descriptorWith("44/SlateDesktopLauncher.swf"));
    EXPECT_TRUE(log.contains(kNoTemplateLine));
    EXPECT_TRUE(log.contains(kWrittenLine));
}

// Joins the two halves: the "57" read from storage ends up as the first part of the content path.
TEST_F(AppDescriptorTest, StorageFolderReachesTheDescriptor) {
    writeFile(storageFile(), R"({"swf":"57"})");
    writeFile(descriptor(), descriptorWith("x/y.swf"));
    EXPECT_TRUE(rewriteAppDescriptor());
    EXPECT_EQ(readFile(descriptor()), descriptorWith("57/SlateDesktopLauncher.swf"));
}

// When a template exists it is the source, so the old descriptor's "edited" text and its extra
// element are gone afterwards. The template must keep its own x/y.swf, as it is the input of the
// next rewrite too.
TEST_F(AppDescriptorTest, TemplateOverwritesAnEditedDescriptorAndStaysAsItIs) {
    std::string pristine = descriptorWith("x/y.swf");
    writeFile(templateFile(), pristine);
    writeFile(descriptor(), "<application><content>edited</content><extra/></application>");
    testsupport::LogCapture log;
    EXPECT_TRUE(rewriteAppDescriptor());
    EXPECT_EQ(readFile(descriptor()), descriptorWith("44/SlateDesktopLauncher.swf"));
    EXPECT_EQ(readFile(templateFile()), pristine);
    EXPECT_FALSE(log.contains(kNoTemplateLine));
}

// The text between the first opening tag and its closing tag is replaced whole, line breaks and
// indentation included. Empty text is a valid match, a second element stays as it was, and the
// CRLF after the closing tag survives.
TEST_F(AppDescriptorTest, OnlyTheFirstContentElementChanges) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"two elements", "<a><content>one</content><content>two</content></a>",
         "<a><content>44/SlateDesktopLauncher.swf</content><content>two</content></a>"},
        {"adjacent tags", "<a><content></content></a>",
         "<a><content>44/SlateDesktopLauncher.swf</content></a>"},
        {"multi-line text", "<content>\n  old.swf\n</content>\r\n",
         "<content>44/SlateDesktopLauncher.swf</content>\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No template is present, so the text written here is both the source and the file that
        // gets overwritten.
        writeFile(descriptor(), c.before);
        EXPECT_TRUE(rewriteAppDescriptor());
        EXPECT_EQ(readFile(descriptor()), c.after);
    }
}

// Having both tags is not enough: in the reversed case the closing tag comes before the opening
// one, and in the last case the opening tag lacks its ">". Each must return false and leave the
// bytes alone.
TEST_F(AppDescriptorTest, MissingOrMisorderedTagsLeaveTheFileUntouched) {
    const char* texts[] = {
        "<application><id>x</id></application>",
        "<application><content>open only</application>",
        "<application>close only</content></application>",
        "<application></content>reversed<content></application>",
        "<application><content</content></application>",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        writeFile(descriptor(), text);
        // A fresh capture per text keeps one case's log lines from answering for another.
        testsupport::LogCapture log;
        EXPECT_FALSE(rewriteAppDescriptor());
        EXPECT_EQ(readFile(descriptor()), text);
        EXPECT_TRUE(log.contains(kTagMissingLine));
        EXPECT_FALSE(log.contains(kWrittenLine));
    }
}

// The fixture has removed both possible sources, so the fallback is logged first and then the
// failed open. The failure must not leave a newly created descriptor behind.
TEST_F(AppDescriptorTest, NoSourceLogsAndWritesNothing) {
    testsupport::LogCapture log;
    EXPECT_FALSE(rewriteAppDescriptor());
    EXPECT_TRUE(log.contains(kNoTemplateLine));
    EXPECT_TRUE(log.contains("Failed to open application XML file."));
    EXPECT_FALSE(fs::exists(descriptor()));
}

TEST_F(AppDescriptorTest, UnwritableDescriptorIsReportedNotTakenForSuccess) {
    std::string before = descriptorWith("x/y.swf");
    writeFile(descriptor(), before);
    // Makes opening application.xml for writing fail while reading it still works, so the rewrite
    // gets as far as its last step.
    platform::seam::injectFault({platform::seam::Call::openWrite, L"application.xml"});
    testsupport::LogCapture log;
    bool written = rewriteAppDescriptor();
    // Faults are cleared before the checks, so that neither they nor later tests run with the
    // fault in place.
    platform::seam::clearFaults();
    EXPECT_FALSE(written);
    EXPECT_TRUE(log.contains("Failed to open application XML file for writing."));
    EXPECT_FALSE(log.contains(kWrittenLine));
    EXPECT_EQ(readFile(descriptor()), before);
}

// Calls the writing step directly with its source text and folder, without a storage file. The
// folder becomes XML text, so "&", "<" and ">" must turn into entities or the descriptor would no
// longer parse.
TEST_F(AppDescriptorTest, MarkupInTheFolderIsEscaped) {
    writeFile(descriptor(), "<content>x</content>");
    EXPECT_TRUE(writeAppDescriptor("<content>x</content>", "a&b<c>"));
    EXPECT_EQ(readFile(descriptor()),
              "<content>a&amp;b&lt;c&gt;/SlateDesktopLauncher.swf</content>");
}

}  // namespace
}  // namespace Launcher
