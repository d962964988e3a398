#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "common/logging.h"
#include "core_control/process_control.h"
#include "gui/support/agent_core.h"
#include "gui/support/launcher_session.h"
#include "host/app_state.h"
#include "support/programs.h"

namespace veltrin::testing {
namespace {

// In a fresh copy of this program: start the agent core, let the page send exit_app, and end the
// process the way the launcher's start-up does once its event loop is over.
[[noreturn]] void exit_through_the_page(const std::string& pid_file) {
    LauncherSession& session = LauncherSession::get();
    write_ready_config(session.home());
    start_veltrin(session.app(), session.app().main_window().get(), std::nullopt);
    const auto pid = get_status(session.app().state()).pid;
    std::ofstream(pid_file) << (pid ? std::to_string(*pid) : "none");
    session.view().call_function("await window.__VELTRIN__.invoke('exit_app');", {});
    const int status = session.app().run();
    LauncherSession::remove_files();
    logging::flush();
    _exit(status);
}

TEST(Exit, ExitAppEndsTheAgentCoreAndTheProcessWithStatusZero) {
    // The death test runs this body again in the child; the variable carries the parent's file.
    if (std::getenv("VELTRIN_EXIT_TEST_FOLDER") == nullptr) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "veltrin-exit-XXXXXX").string();
        setenv("VELTRIN_EXIT_TEST_FOLDER", mkdtemp(pattern.data()), 1);
    }
    const std::string folder = std::getenv("VELTRIN_EXIT_TEST_FOLDER");
    const std::string pid_file = folder + "/core.pid";
    EXPECT_EXIT(exit_through_the_page(pid_file), ::testing::ExitedWithCode(0), "");
    const std::string pid = read_text(pid_file);
    std::filesystem::remove_all(folder);
    expect_agent_core_started_and_gone(pid);
}

}  // namespace
}  // namespace veltrin::testing
