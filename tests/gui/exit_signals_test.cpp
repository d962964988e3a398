// A log-out (SIGTERM), Ctrl-C (SIGINT) or a closed terminal (SIGHUP) ends the launcher the way
// Exit does; and a configuration file that would overflow the parser's stack does not stop the
// window from coming up.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gui/support/agent_core.h"
#include "gui/support/launcher_process.h"
#include "gui/support/launcher_session.h"
#include "gui/support/notifier_watcher.h"
#include "gui/support/tray_start.h"
#include "support/temp_home.h"

namespace veltrin::testing {
namespace {

using std::chrono::seconds;

// The launcher program as its user starts it: its own start-up installs the signal handling, so
// a start-up that stopped installing it fails here. The agent core is started from the tray menu.
TEST(ExitSignals, EachEndsTheRealLaunchersAgentCoreAndTheLauncherWithStatusZero) {
    NotifierWatcher watcher;
    ASSERT_TRUE(LauncherSession::wait_until([&] { return watcher.owns_name(); }));
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        TempHome home;
        write_ready_config(home.path());
        const auto started = launcher_with_core_started(watcher, home.path());
        ASSERT_NE(started, nullptr) << "no launcher's tray icon registered";
        LauncherProcess& launcher = *started;
        const NotifierItem item = *watcher.item_of(launcher.pid());
        GDBusConnection* bus = watcher.connection();
        const std::string menu = item_property(bus, item, "Menu");
        ASSERT_TRUE(LauncherSession::wait_until([&] {
            return menu_text(menu_entries(bus, item.service, menu)) ==
                   "Open Launcher|Open Web UI|-|Stop Veltrin|-|Exit";
        }));
        const std::string core = agent_core_child(launcher.pid());
        ASSERT_NE(core, "none");

        ASSERT_EQ(::kill(std::stoi(launcher.pid()), signal_number), 0);
        ASSERT_TRUE(LauncherSession::wait_until([&] { return launcher.ended(); }, seconds(20)));
        EXPECT_EQ(launcher.exit_status(), 0);
        expect_agent_core_started_and_gone(core);
    }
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
