#include "config/fallbacks.h"

#include <gtest/gtest.h>

#include <map>

#include "config/config.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_driver.h"

namespace {

using Launcher::RESULT_CODE;
using Launcher::URLConfig::TFallbacks;
using Launcher::URLConfig::tryFallbacks;
using Launcher::URLConfig::URLs;

// An attempt that records every URL and answers from a table (default: the fallback code).
struct Server {
    std::map<std::string, RESULT_CODE> answers;
    RESULT_CODE otherwise = Launcher::FAIL_TO_DOWNLOAD_CONFIG;
    std::vector<std::string> tried;

    // The callable captures this, so the Server must stay alive and in place while a pass runs.
    // Callables from several calls write to the same tried list, which therefore grows across
    // passes until a test clears it.
    Launcher::URLConfig::FallbackAttempt attempt() {
        return [this](const std::string& url) {
            tried.push_back(url);
            auto it = answers.find(url);
            return it == answers.end() ? otherwise : it->second;
        };
    }
};

// Entries go in through add, so repeated and empty strings are dropped here too, and none is
// selected as current.
TFallbacks<std::string> listOf(std::initializer_list<const char*> urls) {
    TFallbacks<std::string> list;
    for (const char* u : urls)
        list.add(u, false);
    return list;
}

TEST(Fallbacks, FallbackSuccessIsNotRememberedAndFirstUrlLeadsEveryPass) {
    auto list = listOf({"https://a", "https://b", "https://c"});
    Server server;
    server.answers["https://b/p"] = Launcher::SUCCESS;
    EXPECT_EQ(tryFallbacks(list, "/p", server.attempt(), nullptr), Launcher::SUCCESS);
    EXPECT_EQ(server.tried, (std::vector<std::string>{"https://a/p", "https://b/p"}));
    EXPECT_EQ(list.current(), "") << "the list is restored after a pass that used a fallback";
    server.tried.clear();
    EXPECT_EQ(tryFallbacks(list, "/q", server.attempt(), nullptr),
              Launcher::FAIL_TO_DOWNLOAD_CONFIG);
    EXPECT_EQ(server.tried,
              (std::vector<std::string>{"https://a/q", "https://b/q", "https://c/q"}));
}

TEST(Fallbacks, FirstUrlThatAnswersStaysCurrent) {
    auto list = listOf({"https://a", "https://b"});
    Server server;
    server.otherwise = Launcher::SUCCESS;
    EXPECT_EQ(tryFallbacks(list, "/p", server.attempt(), nullptr), Launcher::SUCCESS);
    EXPECT_EQ(list.current(), "https://a");
    EXPECT_EQ(tryFallbacks(list, "/p", server.attempt(), nullptr), Launcher::SUCCESS);
    EXPECT_EQ(server.tried, (std::vector<std::string>{"https://a/p", "https://a/p"}));
}

TEST(Fallbacks, ResultsThatEndThePass) {
    struct Case {
        RESULT_CODE first;
        size_t attempts;
        RESULT_CODE result;
    };
    const Case cases[] = {
        {Launcher::SUCCESS, 1, Launcher::SUCCESS},
        {Launcher::NOT_MODIFIED, 1, Launcher::NOT_MODIFIED},
        {Launcher::RESOURCE_ALREADY_EXISTS, 1, Launcher::RESOURCE_ALREADY_EXISTS},
        {Launcher::FAIL_TO_RESUME_DOWNLOAD, 1, Launcher::FAIL_TO_RESUME_DOWNLOAD},
        {Launcher::FAIL_TO_DOWNLOAD, 3, Launcher::FAIL_TO_OPEN_FILE},
        {Launcher::NOT_ENOUGH_DISK_FREE_SPACE, 3, Launcher::FAIL_TO_OPEN_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Launcher::ResultCodeName(c.first));
        auto list = listOf({"a", "b", "c"});
        Server server;
        server.answers["a/p"] = c.first;
        server.answers["c/p"] = Launcher::FAIL_TO_OPEN_FILE;  // the last attempt's result
        EXPECT_EQ(tryFallbacks(list, "/p", server.attempt(), nullptr), c.result);
        EXPECT_EQ(server.tried.size(), c.attempts);
    }
}

TEST(Fallbacks, CancelBetweenAttemptsEndsThePass) {
    testsupport::TestDriver driver;
    auto list = listOf({"a", "b"});
    std::vector<std::string> tried;
    auto cancelling = [&](const std::string& url) {
        tried.push_back(url);
        driver.requestCancel();
        return Launcher::FAIL_TO_DOWNLOAD;
    };
    EXPECT_EQ(tryFallbacks(list, "/p", cancelling, &driver), Launcher::USERCANCELED);
    EXPECT_EQ(tried, std::vector<std::string>{"a/p"});
    // A result that ends the pass is kept even when the user cancelled meanwhile.
    auto succeeding = [&](const std::string&) { return Launcher::SUCCESS; };
    EXPECT_EQ(tryFallbacks(list, "/p", succeeding, nullptr), Launcher::SUCCESS);
}

TEST(Fallbacks, EmptyPathAndEmptyListTryNothing) {
    testsupport::LogCapture log;
    Server server;
    auto list = listOf({"a"});
    EXPECT_EQ(tryFallbacks(list, "", server.attempt(), nullptr), Launcher::INVALID_PARAM_TARGET);
    TFallbacks<std::string> empty;
    EXPECT_EQ(tryFallbacks(empty, "/p", server.attempt(), nullptr), Launcher::FAIL_TO_DOWNLOAD);
    EXPECT_TRUE(server.tried.empty());
    EXPECT_TRUE(log.contains("try to download empty url /p"));
}

TEST(Fallbacks, UrlIsBasePlusPathAsWrittenAndEachAttemptIsLogged) {
    testsupport::LogCapture log;
    auto list = listOf({"https://h/static", "https://h/static/"});
    Server server;
    tryFallbacks(list, "x.json", server.attempt(), nullptr);
    EXPECT_EQ(server.tried,
              (std::vector<std::string>{"https://h/staticx.json", "https://h/static/x.json"}));
    EXPECT_TRUE(log.contains("try to download url : https://h/staticx.json"));
}

TEST(Fallbacks, ListOperations) {
    // Five values give three entries: the second "a" is a duplicate and the empty string is not
    // accepted.
    auto list = listOf({"a", "b", "a", "", "c"});
    EXPECT_EQ(list.all(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(list.contains("b"));
    EXPECT_FALSE(list.contains(""));

    // Selecting takes the entry out of the pending queue, wherever it stands, and leaves the
    // others in order.
    list.select("b", false);
    EXPECT_EQ(list.current(), "b");
    EXPECT_EQ(std::vector<std::string>(list.pending().begin(), list.pending().end()),
              (std::vector<std::string>{"a", "c"}));
    list.select("c", false);  // the previous current goes back to the front
    EXPECT_EQ(std::vector<std::string>(list.pending().begin(), list.pending().end()),
              (std::vector<std::string>{"b", "a"}));
    // A value that is not in the list is ignored and the selection stays.
    list.select("zzz", false);
    EXPECT_EQ(list.current(), "c");

    list.reset();  // only the current one is out of the pending list: nothing changes
    EXPECT_EQ(list.current(), "c");
    // Now c and b have both left the queue, so the next reset does take effect: nothing is current
    // and all three entries are pending again.
    EXPECT_TRUE(list.next());
    EXPECT_EQ(list.current(), "b");
    list.reset();
    EXPECT_EQ(list.current(), "");
    EXPECT_EQ(list.pending().size(), 3u);
    EXPECT_TRUE(list.next());
    EXPECT_EQ(list.current(), "a");
    list.reset();
    EXPECT_EQ(list.current(), "a");

    list.clearAll();
    EXPECT_TRUE(list.all().empty());
    EXPECT_FALSE(list.next());
}

TEST(Fallbacks, UrlsExpandPlaceholdersBeforeAdding) {
    Launcher::Config& config = Launcher::Config::instance();
    // The instance is shared by the whole process; a siteId left by another test would turn the
    // third add into a real entry.
    config.clear();
    ASSERT_EQ(config.loadString(R"({"config":{"brandId":"b","clientId":"CL"}})"),
              Launcher::SUCCESS);
    URLs urls;
    urls.add("https://{{clientId}}.cdn.invalid", false);
    urls.add("https://CL.cdn.invalid", true);
    urls.add("{{siteId}}", false);
    EXPECT_EQ(urls.all(), std::vector<std::string>{"https://CL.cdn.invalid"});
    EXPECT_EQ(urls.current(), "https://CL.cdn.invalid");
}

}  // namespace
