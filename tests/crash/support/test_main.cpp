// The voice rounds serve their downloads from a loopback server in this process; the round runner
// starts writers while the server's threads run, so libcurl and the environment are set first.

#include <gtest/gtest.h>

#include "support/http_test_setup.h"

int main(int argc, char** argv) {
    veltrin::testing::prepare_http_test_process();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
