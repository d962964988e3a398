// The set-up step starts the process monitor, a detached thread that lives as long as the process,
// as it does in the launcher. The launcher never runs static destructors under it (it ends with
// _exit), so neither does this program: it checks for leaks itself, then ends the same way.

#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "common/logging.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    veltrin::logging::flush();
    std::fflush(nullptr);
    ::_exit(status);
}
