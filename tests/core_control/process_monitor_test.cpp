#include "core_control/process_monitor.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "core_control/support/fixtures.h"
#include "platform/child_process.h"
#include "support/temp_home.h"

namespace veltrin {
namespace {

using testing::RecordingApplication;
using testing::ScopedEnv;

// The stand-in agent core running `script`, recorded in the state as a start would record it.
void start_child(RecordingApplication& app, const std::string& script) {
    ScopedEnv env("VELTRIN_STANDIN_SCRIPT", script);
    auto child = std::shared_ptr<ChildProcess>(ChildProcess::spawn(SpawnRequest{
        *testing::core_standin_path(), {"start", "--config", "/nonexistent/config.toml"}}));
    AppState& state = app.state();
    state.veltrin_pid.set(static_cast<uint32_t>(child->pid()));
    state.veltrin_process.set(std::move(child));
    state.veltrin_running.set(true);
}

// Ticks until the monitor has noticed the end, for at most five seconds.
void tick_until_stopped(RecordingApplication& app) {
    for (int i = 0; i < 100 && app.state().veltrin_running.get(); ++i) {
        process_monitor_tick(app);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

class ProcessMonitorTick : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::core_standin_path())
            GTEST_SKIP() << "built without the stand-in agent core";
    }
    // Each tick also looks for a staged launcher update under HOME: never the real one.
    TempHome home_;
    RecordingApplication app{"/opt/veltrin/veltrin", "/home/u/.veltrin/config.toml"};
};

TEST_F(ProcessMonitorTick, ReportsTheExitOfACoreThatEndedToThePageAndTheTray) {
    struct Case {
        const char* script;
        int code;
    };
    for (const Case& c :
         {Case{"exit 0", 0}, Case{"exit 7", 7}, Case{"exit 255", 255}, Case{"signal KILL", -1},
          Case{"signal TERM", -1}, Case{"signal HUP", -1}}) {
        SCOPED_TRACE(c.script);
        RecordingApplication local{"/opt/veltrin/veltrin", "/home/u/.veltrin/config.toml"};
        start_child(local, c.script);
        tick_until_stopped(local);

        const auto logs = get_logs(local.state());
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].level, "warn");
        EXPECT_EQ(logs[0].message, "Veltrin exited with code: " + std::to_string(c.code));
        EXPECT_FALSE(local.state().veltrin_pid.get().has_value());
        const auto events = local.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "veltrin-status-changed");
        EXPECT_EQ(
            events[0].payload.dump(),
            R"({"running":false,"pid":null,"veltrin_path":"/opt/veltrin/veltrin","config_path":"/home/u/.veltrin/config.toml"})");
        // The tray's toggle turns back to a start.
        EXPECT_EQ(local.tray_updates(), std::vector<bool>{false});
        // The ended child stays in its slot, and later ticks leave it alone.
        EXPECT_NE(local.state().veltrin_process.get(), nullptr);
        process_monitor_tick(local);
        EXPECT_EQ(get_logs(local.state()).size(), 1u);
        EXPECT_EQ(local.events().size(), 1u);
        EXPECT_EQ(local.tray_updates().size(), 1u);
    }
}

TEST_F(ProcessMonitorTick, LeavesARunningCoreAndAStoppedStateAlone) {
    start_child(app, "sleep 30000");
    process_monitor_tick(app);
    EXPECT_TRUE(app.state().veltrin_running.get());
    EXPECT_TRUE(get_logs(app.state()).empty());

    // With the flag cleared (as a stop clears it) the child is not even polled.
    app.state().veltrin_running.set(false);
    auto child = app.state().veltrin_process.get();
    child->kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    process_monitor_tick(app);
    EXPECT_TRUE(get_logs(app.state()).empty());
    EXPECT_TRUE(app.events().empty());
    child->wait();
}

TEST_F(ProcessMonitorTick, AFailedPollClearsTheStateAndTheTrayWithoutAnEvent) {
    start_child(app, "exit 0");
    const pid_t pid = static_cast<pid_t>(*app.state().veltrin_pid.get());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);  // reaped behind the handle's back

    process_monitor_tick(app);
    const auto logs = get_logs(app.state());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].level, "error");
    EXPECT_EQ(logs[0].message, "Failed to check process: No child processes (os error 10)");
    EXPECT_FALSE(app.state().veltrin_running.get());
    EXPECT_FALSE(app.state().veltrin_pid.get().has_value());
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(app.tray_updates(), std::vector<bool>{false});
}

}  // namespace
}  // namespace veltrin
