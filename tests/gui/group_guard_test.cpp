// The launcher program itself, killed outright, leaves nothing of its agent core's process group,
// whatever the group did to itself first: its guard ignores every signal a member can send to
// the group, and is in the group before the core's program runs. The windowed launcher loads
// libraries that start threads of their own, so this is shown with the program that ships.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/support/agent_core.h"
#include "gui/support/launcher_process.h"
#include "gui/support/launcher_session.h"
#include "gui/support/notifier_watcher.h"
#include "gui/support/tray_start.h"
#include "platform/process_table.h"
#include "support/group_record.h"
#include "support/process_state.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace veltrin::testing {
namespace {

using std::chrono::seconds;

TEST(GroupGuard, TheKilledLaunchersCoreGroupEndsThoughItSignalledItself) {
    NotifierWatcher watcher;
    ASSERT_TRUE(LauncherSession::wait_until([&] { return watcher.owns_name(); }));
    // "stop": the core also stops the guard, which the kernel continues once the group is
    // orphaned by the launcher's death.
    for (const char* mode : {"run", "stop"}) {
        SCOPED_TRACE(mode);
        TempHome home;
        write_ready_config(home.path());
        const std::filesystem::path record = home.path() / "group.record";
        // The stand-in core becomes the program that signals its own group.
        const std::vector<std::pair<std::string, std::string>> core_script = {
            {"VELTRIN_STANDIN_SCRIPT", "exec /usr/bin/python3 " + signal_own_group_program() + " " +
                                           record.string() + " " + mode}};
        const auto launcher = launcher_with_core_started(watcher, home.path(), core_script);
        ASSERT_NE(launcher, nullptr) << "no launcher's tray icon registered";

        const std::vector<pid_t> pids = wait_for_group_record(record, std::chrono::seconds(30));
        ASSERT_FALSE(pids.empty()) << "the core never reported";
        const auto worker = read_live_process_stat(pids[0]);
        ASSERT_TRUE(worker.has_value());
        ASSERT_EQ(pids.size(), 2u) << "the core's group held more or less than its guard";
        const pid_t guard = pids[1];
        EXPECT_EQ(process_name(guard), "veltrin-guard");
        EXPECT_EQ(ignored_signals(guard), every_catchable_signal());
        // The stop takes hold once the guard runs again; the launcher dies after that, as the
        // kernel continues a stopped guard only when its group is orphaned.
        if (std::string_view(mode) == "stop") {
            EXPECT_TRUE(is_stopped_within(guard, seconds(30))) << "the guard never stopped";
        }

        ASSERT_EQ(::kill(std::stoi(launcher->pid()), SIGKILL), 0);
        ASSERT_TRUE(LauncherSession::wait_until([&] { return launcher->ended(); }, seconds(20)));
        for (const pid_t pid : {worker->group, pids[0], guard}) {
            const bool ended = stops_running_within(pid, std::chrono::seconds(5));
            EXPECT_TRUE(ended) << pid << " outlived the killed launcher";
            if (!ended)
                ::kill(pid, SIGKILL);
        }
    }
}

}  // namespace
}  // namespace veltrin::testing
