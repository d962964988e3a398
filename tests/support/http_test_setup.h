#pragma once

namespace veltrin::testing {

// For a test program that makes HTTP requests: drops the proxy settings of the environment, so
// loopback requests go straight to the test's servers, and sets libcurl up before any thread.
// Call first thing in main.
void prepare_http_test_process();

}  // namespace veltrin::testing
