// How the launcher's own processes end: Exit does not wait for ever on an agent core that cannot
// be reaped, and a finished build's background process is the launcher's until it ends by itself
// (then nothing of the build is left) or Exit ends it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core_control/process_control.h"
#include "core_control/running_build_tools.h"
#include "core_control/support/fixtures.h"
#include "platform/child_process.h"
#include "support/line_reader.h"
#include "support/process_state.h"
#include "support/tracer.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::LineReader;
using testing::TempDir;

TEST(KilledCore, ExitStopsWaitingForACoreThatCannotBeReapedAndNamesIt) {
    TempDir dir;
    testing::RecordingApplication app(dir.path() / "veltrin", dir.path() / "config.toml");
    SpawnRequest request{"/bin/sleep", {"600"}};
    request.own_process_group = true;
    request.end_with_launcher = true;
    std::shared_ptr<ChildProcess> core = ChildProcess::spawn(request);
    const pid_t core_pid = core->pid();
    app.state().veltrin_process.set(core);
    app.state().veltrin_pid.set(static_cast<uint32_t>(core_pid));
    app.state().veltrin_running.set(true);
    core.reset();

    // A tracer holds the core's end back from the launcher, as a core stuck in the kernel would.
    testing::Tracer tracer(core_pid);
    const bool traced = tracer.attached();

    const auto log = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    spdlog::default_logger()->sinks().push_back(log);
    std::atomic<bool> done = false;
    std::thread exit_cleanup([&] {
        terminate_veltrin_processes(app.state());
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool ended_in_time = done;
    // Letting go of the core lets a waiting clean-up finish too.
    tracer.let_go();
    exit_cleanup.join();
    spdlog::default_logger()->sinks().pop_back();
    ::waitpid(core_pid, nullptr, 0);

    ASSERT_TRUE(traced) << "the tracer could not attach";
    EXPECT_TRUE(ended_in_time) << "Exit waited for a core that could not be reaped";
    EXPECT_FALSE(app.state().veltrin_running.get());
    bool named = false;
    for (const std::string& line : log->last_formatted())
        named = named || line.find("PID " + std::to_string(core_pid)) != std::string::npos;
    EXPECT_TRUE(named) << "no log line names the core's pid";
}

// A build tool as the build starts it, which leaves `background` running in its group and exits.
struct FinishedBuild {
    std::shared_ptr<ChildProcess> tool;
    pid_t left_running = 0;
};

FinishedBuild finish_build_leaving(const std::string& background) {
    SpawnRequest request{"/bin/sh",
                         {"-c", "(" + background +
                                    ") >/dev/null 2>&1 </dev/null & "
                                    "echo $!"}};
    request.output = ChildStream::pipe;
    request.own_process_group = true;
    request.end_with_launcher = true;
    FinishedBuild build{ChildProcess::spawn(request), 0};
    track_build_tool(build.tool);
    const UniqueFd output = build.tool->take_output();
    if (auto line = LineReader(output.get()).next_line())
        build.left_running = std::stoi(*line);
    // As the build's worker does once the tool has ended.
    build.tool->wait_until_ended();
    reap_build_tool(build.tool);
    return build;
}

TEST(FinishedBuild, WhatItLeftRunningRunsUntilExitEndsIt) {
    TempDir dir;
    testing::RecordingApplication app(dir.path() / "veltrin", dir.path() / "config.toml");
    const FinishedBuild build = finish_build_leaving("sleep 120");
    ASSERT_GT(build.left_running, 0);
    EXPECT_TRUE(testing::process_runs(build.left_running))
        << "the finished build's background process was ended before Exit";

    // This process stands for the launcher and goes on running: only Exit can end the process.
    terminate_veltrin_processes(app.state());
    const bool ended = testing::stops_running_within(build.left_running, std::chrono::seconds(5));
    EXPECT_TRUE(ended) << "Exit left the finished build's background process running";
    if (!ended)
        ::kill(build.left_running, SIGKILL);
}

TEST(FinishedBuild, WhatEndsByItselfLeavesNothingOfTheBuildBehind) {
    std::vector<pid_t> left_running;
    for (int build = 0; build < 3; ++build)
        left_running.push_back(finish_build_leaving("sleep 1").left_running);
    for (const pid_t pid : left_running)
        EXPECT_TRUE(testing::stops_running_within(pid, std::chrono::seconds(20)));
    // Once what they left has ended, the builds' guards are given up and reaped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!testing::own_children().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(testing::own_children().size(), 0u)
        << "finished builds whose leftovers ended still hold processes of the launcher's";
}

}  // namespace
}  // namespace veltrin
