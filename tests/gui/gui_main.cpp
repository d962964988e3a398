// The display tests' entry point. The launcher's detached threads (worker pool, process monitor)
// outlive the tests, so the process ends with _exit rather than through static destructors.

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/logging.h"
#include "gui/support/headless_sway.h"
#include "gui/support/launcher_session.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Death tests run in a fresh copy of this program, so the child builds its own launcher.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    veltrin::logging::install();
    const int result = RUN_ALL_TESTS();
    veltrin::testing::LauncherSession::remove_files();
    veltrin::testing::HeadlessSway::end();
    veltrin::logging::flush();
    _exit(result);
}
