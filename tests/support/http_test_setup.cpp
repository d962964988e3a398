/*
 * Readies a test process for HTTP. It clears the lower- and upper-case proxy variables and
 * initialises the HTTP library, stopping the program when that fails.
 */
#include "support/http_test_setup.h"

#include <cstdio>
#include <cstdlib>

#include "platform/http_client.h"

namespace veltrin::testing {

void prepare_http_test_process() {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                             "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"}) {
        unsetenv(name);
    }
    if (!http_global_init()) {
        // No request could be made without it, so the program aborts at once.
        std::fprintf(stderr, "libcurl could not be initialised\n");
        std::abort();
    }
}

}  // namespace veltrin::testing
