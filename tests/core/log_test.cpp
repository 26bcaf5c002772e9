#include "core/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "driver/log_file_sink.h"
#include "core/strings.h"
#include "platform/env.h"
#include "platform/path.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_layout.h"

namespace Launcher {
namespace {

using testsupport::readFile;

void setVar(const wchar_t* name, const std::wstring& value) {
    platform::setEnv(name, &value);
}

// The whole name has to match: "inf" and "infos" are both unknown, and a null pointer is treated
// like an unknown name.
TEST(LogLevelFromName, NamesIgnoreCaseAndUnknownIsZero) {
    struct Case {
        const char* name;
        _Util::LogLevel level;
    } cases[] = {
        {"debug", _Util::debug}, {"verbose", _Util::verbose}, {"INFO", _Util::info},
        {"Error", _Util::error}, {"FATAL", _Util::fatal},     {"trace", _Util::none},
        {"", _Util::none},       {nullptr, _Util::none},      {"infos", _Util::none},
        {"inf", _Util::none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_Util::logLevelFromName(c.name), c.level) << c.name;
}

TEST(LogLine, TimeStampLevelAndTextInTheFixedFormat) {
    std::string line = _Util::formatLogLine(_Util::debug, "hello world");
    EXPECT_TRUE(std::regex_match(
        line, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3} \[debug\] hello world)")))
        << line;
    // A level outside the enumeration gives empty brackets instead of a name.
    EXPECT_NE(_Util::formatLogLine(static_cast<_Util::LogLevel>(9), "x").find(" [] x"),
              std::string::npos);
}

class LogFileSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::installTestLayout();
        platform::unsetEnv(L"TBX_LOG_LEVEL");
        platform::unsetEnv(L"TBX_LOG_PATH");
    }
    void TearDown() override { SetUp(); }
    testsupport::TempDir dir;
};

TEST_F(LogFileSinkTest, NoLevelOrAnUnknownLevelCreatesNoFile) {
    setVar(L"TBX_LOG_PATH", dir.path().wstring());
    LogFileSink off;
    off(_Util::debug, "message");
    setVar(L"TBX_LOG_LEVEL", L"trace");
    LogFileSink unknown;
    unknown(_Util::debug, "message");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(LogFileSinkTest, AnyLevelLetsEveryMessageThroughLabelledAsGiven) {
    setVar(L"TBX_LOG_LEVEL", L"FATAL");
    std::wstring withSlashes =
        dir.path().wstring() + platform::kPathSeparator + platform::kPathSeparator;
    setVar(L"TBX_LOG_PATH", withSlashes);
    LogFileSink sink;
    sink(_Util::debug, "first");
    sink(_Util::debug, "");  // an empty message writes nothing
    sink(_Util::debug, "two\nlines");
    sink(_Util::debug, "three\r\nlines\nhere");
    EXPECT_EQ(LogFileSink::filePath(withSlashes),
              dir.path().wstring() + platform::kPathSeparator + L"Output.launcher.log");
    std::string text = readFile(dir.path() / "Output.launcher.log");
    EXPECT_TRUE(std::regex_match(
        text,
        std::regex(
            R"(\S+ \[debug\] first\r\n\S+ \[debug\] two\r\nlines\r\n\S+ \[debug\] three\r\nlines\r\nhere\r\n)")))
        << text;
}

TEST_F(LogFileSinkTest, WithoutPathTheStorageDirectoryOrTheDesktopWhenNotWritable) {
    setVar(L"TBX_LOG_LEVEL", L"info");
    testsupport::TestDriver driver;
    LogFileSink writable;
    writable(_Util::debug, "to storage");
    EXPECT_NE(
        readFile(testsupport::installTestLayout().launcher / "storage" / "Output.launcher.log")
            .find("to storage"),
        std::string::npos);

    // No path is set, so the sink built after this change depends on the driver's answer and
    // writes to the desktop.
    driver.writable = 1;  // not writable, not elevated
    LogFileSink readOnly;
    readOnly(_Util::debug, "to desktop");
    EXPECT_NE(readFile(testsupport::installTestLayout().desktop / "Output.launcher.log")
                  .find("to desktop"),
              std::string::npos);
}

}  // namespace
}  // namespace Launcher
