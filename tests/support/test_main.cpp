// The main function of every test program.
#include <gtest/gtest.h>

#include "tests/support/thread_starts.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    testsupport::waitForThreadStarts();
    return result;
}
