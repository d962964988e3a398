// A log-out (SIGTERM), Ctrl-C (SIGINT) or a closed terminal (SIGHUP) ends the launcher the way
// Exit does; and a configuration file that would overflow the parser's stack does not stop the
// window from coming up.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "common/logging.h"
#include "core_control/process_control.h"
#include "gui/support/agent_core.h"
#include "gui/support/launcher_session.h"
#include "host/app_state.h"
#include "shell/exit_signals.h"
#include "support/programs.h"

namespace veltrin::testing {
namespace {

// In a fresh copy of this program: the launcher with its signal handlers, a running agent core,
// then the signal; the process ends the way the launcher's start-up ends it after the loop.
[[noreturn]] void end_by_signal(int signal_number, const std::string& pid_file) {
    LauncherSession& session = LauncherSession::get();
    write_ready_config(session.home());
    end_on_exit_signals(session.app());
    start_veltrin(session.app(), session.app().main_window().get(), std::nullopt);
    const auto pid = get_status(session.app().state()).pid;
    std::ofstream(pid_file) << (pid ? std::to_string(*pid) : "none");
    ::kill(::getpid(), signal_number);
    const int status = session.app().run();
    LauncherSession::remove_files();
    logging::flush();
    _exit(status);
}

TEST(ExitSignals, EachEndsTheAgentCoreAndTheLauncherWithStatusZero) {
    // The death test runs this body again in the child; the variable carries the parent's folder.
    if (std::getenv("VELTRIN_SIGNAL_TEST_FOLDER") == nullptr) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "veltrin-signal-XXXXXX").string();
        setenv("VELTRIN_SIGNAL_TEST_FOLDER", mkdtemp(pattern.data()), 1);
    }
    const std::string folder = std::getenv("VELTRIN_SIGNAL_TEST_FOLDER");
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        const std::string pid_file = folder + "/core-" + std::to_string(signal_number) + ".pid";
        EXPECT_EXIT(end_by_signal(signal_number, pid_file), ::testing::ExitedWithCode(0), "");
        expect_agent_core_started_and_gone(read_text(pid_file));
    }
    std::filesystem::remove_all(folder);
}

TEST(HostileConfiguration, NestedTooDeeplyTheWindowStillOpensOnTheSetupView) {
    LauncherSession& session = LauncherSession::get([](const std::filesystem::path& home) {
        std::filesystem::create_directories(home / ".veltrin");
        std::ofstream config(home / ".veltrin" / "config.toml");
        config << "[a";
        for (int i = 0; i < 31000; ++i)
            config << ".a";
        config << "]\n";
    });
    const bool setup_shown = LauncherSession::wait_until(
        [&] {
            return session.eval(
                       "return document.getElementById('setup-notice').textContent !== ''"
                       " && !document.getElementById('setup-view').classList"
                       ".contains('hidden');") == true;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(setup_shown);
}

}  // namespace
}  // namespace veltrin::testing
