/*
 * Checks that deployment files reach the program unchanged. The first test compares the resources
 * of the running build with the files they were made from; the second runs the embedding script on
 * files of its own and decodes the arrays in the C++ source it generates.
 */
#include "config/resources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "resources/embed_settings.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// The version resource has no source file: its JSON is put together around the build's version
// setting. Numbers without a resource give an empty text, not an error.
TEST(Resources, TheBuildEmbedsItsDeploymentFiles) {
    EXPECT_EQ(Launcher::loadResourceText(Launcher::kBrandConfigResource),
              readFile(Launcher::build::kBrandConfigFile));
    EXPECT_EQ(Launcher::loadResourceText(Launcher::kUrlConfigResource),
              readFile(Launcher::build::kUrlConfigFile));
    EXPECT_EQ(Launcher::loadResourceText(Launcher::kLauncherVersionResource),
              std::string(R"({"update":{"name":"launcher","version":")") +
                  Launcher::build::kBuildVersionSetting + "\"}}");
    EXPECT_EQ(Launcher::loadResourceText(165), "");
    EXPECT_EQ(Launcher::loadResourceText(0), "");
}

// The bytes of array `name` in a generated resource source.
std::string arrayBytes(const std::string& source, const std::string& name) {
    size_t start = source.find(name + "[] = {");
    if (start == std::string::npos)
        return "<missing>";
    // The data stands in the source as hex numbers, so the first closing brace ends the array even
    // when the embedded text contains braces.
    size_t end = source.find('}', start);
    std::string body = source.substr(start, end - start);
    std::string bytes;
    // Only two lowercase digits followed by a comma match, so the last element needs its comma
    // too, or its byte would be lost here.
    std::regex hex("0x([0-9a-f]{2}),");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), hex);
         it != std::sregex_iterator(); ++it)
        bytes += static_cast<char>(std::stoi((*it)[1].str(), nullptr, 16));
    return bytes;
}

// The content holds a non-ASCII letter, escaped quotes and a final newline, and one file name has
// a space, so both the embedding and the quoting of the command are put to the test.
TEST(Resources, AnotherBrandFileIsEmbeddedAsItStands) {
    if (Launcher::build::kCrossCompiled)
        GTEST_SKIP() << "cross build: its CMake runs on the build machine only (the native "
                        "build runs this test)";
    TempDir dir;
    const std::string brand =
        "{\"config\":{\"brandId\":\"other\",\"name\":\"\xC3\x84 \\\"q\\\"\"}}\n";
    const std::string urls = "{}";
    writeFile(dir.path() / "other brand.json", brand);
    writeFile(dir.path() / "urls.json", urls);
    const std::string out = (dir.path() / "generated.cpp").string();
    // CMake needs the -D definitions before -P, or the script would not see them.
    const std::string command = std::string("\"") + Launcher::build::kCMakeCommand + "\" -DOUT=\"" +
                                out + "\" -DVERSION=9.8.7.6 -DBRAND=\"" +
                                (dir.path() / "other brand.json").string() + "\" -DURLS=\"" +
                                (dir.path() / "urls.json").string() + "\" -P \"" +
                                Launcher::build::kEmbedScript + "\"";
#ifdef _WIN32
    // cmd.exe drops the first and the last double quote of a command that starts with one.
    ASSERT_EQ(std::system(("\"" + command + "\"").c_str()), 0) << command;
#else
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
#endif
    const std::string source = readFile(out);
    EXPECT_EQ(arrayBytes(source, "k167"), brand);
    EXPECT_EQ(arrayBytes(source, "k168"), urls);
    // The version passed on the command line lands in the same JSON frame as in the real build.
    EXPECT_EQ(arrayBytes(source, "k166"), R"({"update":{"name":"launcher","version":"9.8.7.6"}})");
}

}  // namespace
