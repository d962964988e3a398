// The display tests' handle on the launcher program: a launcher that ended before a test asked
// for its pid fails that test with how it ended.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "gui/support/launcher_process.h"
#include "gui/support/launcher_session.h"
#include "support/temp_home.h"

namespace veltrin::testing {
namespace {

TEST(LauncherProcess, ThePidOfALauncherThatEndedIsAFailureThatSaysHowItEnded) {
    TempHome home;
    LauncherProcess launcher(home.path());
    ASSERT_EQ(::kill(std::stoi(launcher.pid()), SIGKILL), 0);
    ASSERT_TRUE(
        LauncherSession::wait_until([&] { return launcher.ended(); }, std::chrono::seconds(20)));
    try {
        const std::string pid = launcher.pid();
        ADD_FAILURE() << "an ended launcher gave the pid " << pid;
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("already ended (killed by signal 9)"));
    }
}

}  // namespace
}  // namespace veltrin::testing
