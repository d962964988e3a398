// The sign-in tests make HTTP requests: libcurl is set up before GoogleTest, or any test, starts
// a thread.

#include <gtest/gtest.h>

#include "support/http_test_setup.h"

int main(int argc, char** argv) {
    veltrin::testing::prepare_http_test_process();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
