/*
 * Runs the tests in a private network namespace when it can get one, and otherwise warns and runs
 * them all the same.
 */
#include "testkit/netns.h"

#include <cstdio>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing tests (ctest discovery) must not need privileges.
    if (!::testing::GTEST_FLAG(list_tests) && !test_enter_private_netns())
        std::fprintf(stderr, "test: no private network namespace (not root?); "
                             "socket tests share the machine's ports\n");
    return RUN_ALL_TESTS();
}
