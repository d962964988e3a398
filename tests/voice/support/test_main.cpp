// The voice tests download from loopback servers: libcurl is set up before any thread starts.

#include <gtest/gtest.h>

#include "support/http_test_setup.h"

int main(int argc, char** argv) {
    veltrin::testing::prepare_http_test_process();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
