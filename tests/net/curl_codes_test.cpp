/*
 * Checks the mapping from libcurl result codes to their names, and the bracketed number given for
 * codes outside the table.
 */
#include "net/curl_codes.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace Launcher {
namespace {

TEST(CurlCodeName, WalksTheEndsOfTheTable) {
    // Covers both ends of the table, 0 and 100, and some obsolete entries inside it, where a
    // missing row would shift later names. 101 and -1 lie just outside, and the two int limits
    // test the longest numbers the buffer must hold.
    const std::pair<int, const char*> cases[] = {
        {0, "CURLE_OK"},
        {7, "CURLE_COULDNT_CONNECT"},
        {20, "CURLE_OBSOLETE20"},
        {23, "CURLE_WRITE_ERROR"},
        {28, "CURLE_OPERATION_TIMEDOUT"},
        {41, "CURLE_FUNCTION_NOT_FOUND"},
        {42, "CURLE_ABORTED_BY_CALLBACK"},
        {62, "CURLE_OBSOLETE62"},
        {75, "CURLE_OBSOLETE75"},
        {76, "CURLE_OBSOLETE76"},
        {77, "CURLE_SSL_CACERT_BADFILE"},
        {98, "CURLE_SSL_CLIENTCERT"},
        {99, "CURLE_UNRECOVERABLE_POLL"},
        {100, "CURL_LAST"},
        {101, "[101]"},
        {-1, "[-1]"},
        {2147483647, "[2147483647]"},
        {-2147483647 - 1, "[-2147483648]"},
    };
    for (const auto& [code, name] : cases)
        EXPECT_STREQ(curlCodeName(code), name) << code;
}

TEST(CurlCodeName, UnknownCodesUseABufferPerThread) {
    // The pointer is read only after the other thread has formatted 5678; with one shared buffer
    // it would then show that number.
    const char* mine = curlCodeName(1234);
    std::string other;
    std::thread([&] { other = curlCodeName(5678); }).join();
    EXPECT_STREQ(mine, "[1234]");
    EXPECT_EQ(other, "[5678]");
}

}  // namespace
}  // namespace Launcher
