#include "core_control/stray_core_cleanup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core_control/process_control.h"
#include "core_control/support/fixtures.h"
#include "core_control/support/process_watch.h"
#include "platform/child_process.h"
#include "support/line_reader.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::ended_within;
using testing::LineReader;
using testing::processes_running;
using testing::ScopedEnv;
using testing::TempDir;

// Starts `command_line` as an orphan leading a session of its own, the way a core is left when
// its launcher is killed, and answers its pid.
pid_t start_orphan(const std::vector<std::string>& command_line) {
    // setsid -f always forks, so the command is left without its parent once setsid itself exits;
    // run_to_completion waits only for setsid.
    SpawnRequest request{"setsid", {"-f"}, true};
    request.arguments.insert(request.arguments.end(), command_line.begin(), command_line.end());
    run_to_completion(request);
    // The orphan may not be listed yet when setsid returns. Up to 100 tries 20 ms apart (about 2
    // s) are made before giving up with 0, which the callers assert against.
    for (int i = 0; i < 100; ++i) {
        const auto found = processes_running(command_line);
        if (!found.empty())
            return found.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

TEST(StrayCore, IsJudgedByCommandLineAndParent) {
    const fs::path program = "/opt/veltrin/veltrin";
    const fs::path config = "/home/u/.veltrin/config.toml";
    const std::vector<std::string> exact = {program.string(), "start", "--config", config.string()};
    // A live parent that is not a launcher: a session's subreaper, say.
    auto other_parent = ChildProcess::spawn({"/bin/sleep", {"600"}});
    struct Case {
        const char* label;
        std::vector<std::string> command_line;
        pid_t parent;
        bool stray;
    };
    // A process counts as stray only with exactly this command line and a parent other than this
    // process. Pid 1 and any other live parent both count.
    const Case cases[] = {
        {"orphan taken over by pid 1", exact, 1, true},
        {"orphan taken over by a subreaper", exact, other_parent->pid(), true},
        {"core of a running launcher", exact, ::getpid(), false},
        {"another configuration", {program.string(), "start", "--config", "/x.toml"}, 1, false},
        {"an extra argument",
         {program.string(), "start", "--config", config.string(), "-v"},
         1,
         false},
        {"an editor on the program", {"vim", program.string()}, 1, false},
    };
    for (const Case& c : cases) {
        ProcessInfo process{12345, c.parent, 12345, c.command_line};
        EXPECT_EQ(is_stray_core(process, program, config), c.stray) << c.label;
    }
    other_parent->kill();
    other_parent->wait();
}

TEST(StrayCore, OnlyOrphanedCoresOfThisConfigurationAreEnded) {
    const auto standin = testing::core_standin_path();
    if (!standin)
        GTEST_SKIP() << "built without the stand-in agent core";
    TempDir dir("veltrin.stray+test");
    const fs::path core = dir.path() / "app" / "veltrin";
    fs::create_directories(core.parent_path());
    fs::copy_file(*standin, core);
    const fs::path config = dir.path() / "home" / ".veltrin" / "config.toml";
    const fs::path other_config = dir.path() / "other" / ".veltrin" / "config.toml";
    ScopedEnv script("VELTRIN_STANDIN_SCRIPT", "sleep 60000");

    const pid_t stray = start_orphan({core.string(), "start", "--config", config.string()});
    const pid_t other = start_orphan({core.string(), "start", "--config", other_config.string()});
    ASSERT_NE(stray, 0);
    ASSERT_NE(other, 0);
    // This test program stands for a running launcher: its own core is not a stray.
    auto running_launchers = ChildProcess::spawn({core, {"start", "--config", config.string()}});
    // tail -f keeps the program's path in a running command line that is not a core's.
    SpawnRequest viewer{"/usr/bin/tail", {"-f", core.string()}};
    viewer.output = ChildStream::discard;
    auto editor = ChildProcess::spawn(viewer);

    end_stray_cores(core, config);

    EXPECT_TRUE(ended_within(stray)) << "the stray agent core is still running";
    // The orphan of the other configuration must still be listed after the cleanup.
    EXPECT_TRUE(read_process_info(other).has_value());
    for (ChildProcess* survivor : {running_launchers.get(), editor.get()}) {
        EXPECT_FALSE(survivor->try_wait().has_value()) << "pid " << survivor->pid() << " was ended";
        survivor->kill();
        survivor->wait();
    }
    ::kill(other, SIGKILL);
}

// A stand-in core that starts a child of its own and reports its pid on standard output.
struct CoreWithChild {
    std::shared_ptr<ChildProcess> core;
    pid_t child = 0;
};

// $! is the pid of the background sleep, which stays in the shell's process group. With
// exit_at_once the shell ends right after printing it; otherwise it waits for the sleep.
CoreWithChild start_core_with_child(bool exit_at_once) {
    SpawnRequest request{
        "/bin/sh", {"-c", exit_at_once ? "sleep 600 & echo $!" : "sleep 600 & echo $!; wait"}};
    request.output = ChildStream::pipe;
    request.own_process_group = true;
    CoreWithChild started{ChildProcess::spawn(request), 0};
    UniqueFd output = started.core->take_output();
    LineReader reader(output.get());
    if (auto line = reader.next_line())
        started.child = std::stoi(*line);
    return started;
}

TEST(CoreProcessGroup, StopAndTerminateEndTheCoresOwnChildren) {
    const std::pair<const char*, std::function<void(testing::RecordingApplication&)>> ways[] = {
        {"stop", [](testing::RecordingApplication& app) { stop_veltrin(app); }},
        {"terminate",
         [](testing::RecordingApplication& app) { terminate_veltrin_processes(app.state()); }},
    };
    for (const auto& [label, end] : ways) {
        TempDir dir;
        testing::RecordingApplication app(dir.path() / "veltrin", dir.path() / "config.toml");
        const CoreWithChild core = start_core_with_child(false);
        ASSERT_NE(core.child, 0) << label;
        app.state().veltrin_process.set(core.core);
        app.state().veltrin_pid.set(static_cast<uint32_t>(core.core->pid()));
        app.state().veltrin_running.set(true);

        end(app);

        EXPECT_TRUE(core.core->try_wait().has_value()) << label;
        // Reaping the core is not enough: its child in the same group must end too.
        EXPECT_TRUE(ended_within(core.child)) << label << ": the core's child outlived it";
    }
}

TEST(CoreProcessGroup, IsNotSignalledOnceTheCoresExitIsKnown) {
    const CoreWithChild core = start_core_with_child(true);
    ASSERT_NE(core.child, 0);
    // Once wait has reaped the core, kill must not reach its group: the child it left there must
    // still be listed.
    core.core->wait();
    core.core->kill();
    EXPECT_TRUE(read_process_info(core.child).has_value());
    ::kill(core.child, SIGKILL);
}

}  // namespace
}  // namespace veltrin
